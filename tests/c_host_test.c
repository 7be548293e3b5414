/* A host written in plain C from the record layouts alone: dlopen, the one
 * symbol fltLoadPointers, the export table and the load-path buffer. It
 * uses no toolkit function, so it sees the module as any host would: it
 * reads setup blocks through the memory header layout, builds its own input
 * block by hand and imports through sibling modules of its own. */
#define _DEFAULT_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_sibling.h"
#include "zyt/abi.h"

/* Loads built filter modules by path, calls them through their exported tables and counts failed
   checks in one static counter, which main turns into the exit status. Three modules are first
   checked alone. Then start_host sets up a temporary directory with a copy of the main module and
   two recording siblings, and resolves the functions under test into a Host. One setup made from a
   profile and one from defaults go through escapes and imports, in an order that matters because
   files, options and an installed callback carry over from check to check. stop_host unloads
   everything and removes the directory, even after a partial start. */
static int failures;
/* A failed condition is counted and the code runs on, so a pointer needed afterwards has to be
   tested again by the caller. The condition is evaluated once, which lets calls with side effects
   stand inside it, and the do-while makes the macro one statement, usable as a loop body without
   braces. */
#define CHECK(cond)                                              \
    do {                                                         \
        if (!(cond)) {                                           \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                          \
        }                                                        \
    } while (0)

/* Linear search by exact name; the first match wins and an absent name gives NULL. Functions and
   data share the table, so the caller decides what the address is. */
static void *row(const FilterModule *m, const char *name) {
    for (int i = 0; i < m->count; ++i)
        if (strcmp(m->table[i].name, name) == 0) return m->table[i].address;
    return NULL;
}

/* dlopen, the table from fltLoadPointers, the load path copied into
 * "szDLLName". 0 when the file is no module; the module is then closed. */
static int load_module(const char *path, FilterModule *m) {
    void *lib = dlopen(path, RTLD_LAZY);
    CHECK(lib != NULL);
    if (lib == NULL) return 0;
    /* ISO C defines no conversion from an object pointer to a function pointer, so the address is
       stored through a void ** view of the variable. This relies on both pointer kinds having the
       same size and form, as POSIX systems provide. */
    FltLoadPointersProc load;
    *(void **)&load = dlsym(lib, "fltLoadPointers");
    CHECK(load != NULL);
    if (load == NULL) {
        dlclose(lib);
        return 0;
    }
    /* The handle is set before the call so that the check below can tell whether the loader
       changed it. An empty table means that a loader which fills in nothing leaves row() with no
       rows to visit. */
    m->handle = lib;
    m->count = 0;
    m->table = NULL;
    load(m);
    CHECK(m->handle == lib);
    /* The buffer belongs to the module. snprintf would cut a path that is too long, hence the
       length check; a missing row or a long path is counted as a failure, but the module still
       counts as loaded. */
    char *name = (char *)row(m, "szDLLName");
    CHECK(name != NULL && strlen(path) < ZYT_DLLNAME_MAX);
    if (name != NULL) snprintf(name, ZYT_DLLNAME_MAX, "%s", path);
    return 1;
}

/* A negative rows asks for at least one table row, any other value for exactly that many. The
   value 8 also turns on the checks of symbols exported outside the table. */
static void check_module(const char *path, int rows) {
    FilterModule m;
    if (!load_module(path, &m)) return;
    void *lib = m.handle;
    CHECK(rows < 0 ? m.count > 0 : m.count == rows);
    GetFilterVersionProc version;
    *(void **)&version = row(&m, "ZYTGetFilterVersion");
    /* The null test comes first in the condition, so a missing row is reported rather than called. */
    CHECK(version != NULL && version() == 0x07000007u);
    if (rows == 8) {
        /* dlsym gives the address of the exported variable, which is itself a pointer, hence the
           double indirection. */
        char **section = (char **)dlsym(lib, "szIM_Filter");
        const int *ftc_size = (const int *)dlsym(lib, "sizeof_ftcTable");
        CHECK(section != NULL && strcmp(*section, "im_zaz") == 0);
        /* 51 entries of 8 bytes make 408 with 4-byte pointers; 51 of 16 bytes make 816 with 8-byte
           pointers. */
        CHECK(ftc_size != NULL && *ftc_size == 51 * (sizeof(void *) == 4 ? 8 : 16));
    }
    dlclose(lib);
}

/* ---- The host's side of the records ------------------------------------ */

typedef struct Report {
    int32_t kind, code, value1, value2, severity;
    intptr_t args[ZYT_STATUS_ARGS];
} Report;

/* count goes on rising after the eight slots are full, so a surplus of reports shows in the count
   without writing past the array. */
typedef struct ReportLog {
    int count;
    Report reports[8];
} ReportLog;

/* user carries the address of the ReportLog that the caller put in lUser. The arguments are
   copied, so the checks can read them after the callback has returned. */
static int32_t host_status(intptr_t user, int32_t kind, int32_t code, int32_t value1, int32_t value2,
                           int32_t severity, intptr_t *arguments) {
    ReportLog *log = (ReportLog *)user;
    if (log->count < (int)(sizeof log->reports / sizeof log->reports[0])) {
        Report *r = &log->reports[log->count];
        r->kind = kind;
        r->code = code;
        r->value1 = value1;
        r->value2 = value2;
        r->severity = severity;
        memcpy(r->args, arguments, sizeof r->args);
    }
    ++log->count;
    return 0;
}

/* An input served from memory through the stream callback. */
typedef struct MemoryInput {
    /* opens and closes are counted here and not in the cursor, because a cursor is freed at close
       while the input outlives every stream opened on it. */
    const char *data;
    int32_t size;
    int opens, closes;
    void *openHandle;  /* what the last open received as its handle */
    char openName[64]; /* and as its name */
} MemoryInput;

typedef struct Cursor {
    MemoryInput *input;
    int32_t position;
} Cursor;

/* handle has two meanings: for an open it is the MemoryInput given by the host, for the other
   operations it is the Cursor that the open returned. The cast at the top is therefore used only
   outside the open case. */
static intptr_t serve_memory(void *handle, int32_t operation, void *pointer, int32_t number) {
    Cursor *cursor = (Cursor *)handle;
    switch (operation) {
    case ZYTIO_OPEN: {
        MemoryInput *input = (MemoryInput *)handle;
        ++input->opens;
        input->openHandle = handle;
        snprintf(input->openName, sizeof input->openName, "%s", pointer != NULL ? (const char *)pointer : "");
        /* Each open gets its own cursor at position 0, so a second reader starts from the
           beginning whatever the first one read. A failed allocation returns 0 as the handle. */
        Cursor *fresh = calloc(1, sizeof *fresh);
        if (fresh != NULL) fresh->input = input;
        return (intptr_t)fresh;
    }
    case ZYTIO_READ: {
        /* The count is cut to what is left: with 50 bytes, position 45 and a request for 20, five
           bytes are copied. At the end, or for a request of zero or less, the result is 0 and the
           cursor stays put. */
        int32_t n = cursor->input->size - cursor->position;
        if (number < n) n = number;
        if (n <= 0) return 0;
        memcpy(pointer, cursor->input->data + cursor->position, (size_t)n);
        cursor->position += n;
        return n;
    }
    case ZYTIO_SEEK: {
        /* The 32-bit offset arrives through the pointer and the origin in number: 0 for the start,
           1 for the current position, 2 for the end. */
        int32_t offset;
        memcpy(&offset, pointer, sizeof offset);
        const int32_t base = number == 0 ? 0 : number == 1 ? cursor->position : cursor->input->size;
        /* Any other origin also took the end as its base above and is turned down here. Seeking to
           exactly the size is allowed; a refused seek leaves the position as it was. */
        if (number < 0 || number > 2 || base + offset < 0 || base + offset > cursor->input->size) return -1;
        cursor->position = base + offset;
        return cursor->position;
    }
    case ZYTIO_CLOSE:
        /* The close must be counted before the cursor is freed, since the input is reached through
           it. */
        ++cursor->input->closes;
        free(cursor);
        return 0;
    default:
        return -1;
    }
}

/* A memory block in the family's layout, built by hand: a zeroed header
 * with the size, the flags, the data address and the data offset, the data
 * at the first multiple of 8 after the header's used bytes, the data offset
 * again in the byte before the data. Holds text and the 0xFF that ends
 * stream data. Free with free(). */
static MemHandle host_block(const char *text) {
    const size_t used = sizeof(void *) == 4 ? 20 : 28;
    /* The added byte is for the closing 0xFF; the text's terminating zero is not stored. */
    const uint32_t size = (uint32_t)strlen(text) + 1;
    const uint32_t flags = 0x42;
    /* Rounding down loses at most 7 bytes, so at least size + used + 7 remain, enough for the data
       after alignment. With 8-byte pointers and size 10, 52 becomes 48, while the data runs from
       offset 32 to 42. */
    unsigned char *header = calloc(1, (size + used + 14) & ~(size_t)7);
    if (header == NULL) return 0;
    unsigned char *data = (unsigned char *)(((uintptr_t)header + used + 7) & ~(uintptr_t)7);
    memcpy(header, &size, sizeof size);
    memcpy(header + 4, &flags, sizeof flags);
    memcpy(header + (sizeof(void *) == 4 ? 12 : 16), &data, sizeof data);
    /* The offset fits in one byte: 24 with 4-byte pointers, 32 with 8-byte ones, given a header
       aligned to 8. The second copy falls in the padding between the used header bytes and the
       data. */
    header[used - 4] = (unsigned char)(data - header);
    data[-1] = (unsigned char)(data - header);
    memcpy(data, text, size - 1);
    data[size - 1] = 0xFF;
    return (MemHandle)header;
}

/* The reverse of the dlsym trick: the function pointer's bytes are copied into a void * because
   ISO C has no cast for it, and escape takes its argument as a void *. */
static void *fn_address(ZytIOProc proc) {
    void *address;
    memcpy(&address, &proc, sizeof address);
    return address;
}

static int write_text(const char *path, const char *text) {
    FILE *f = fopen(path, "wb");
    if (f == NULL) return 0;
    const int ok = fputs(text, f) >= 0;
    /* fclose stands first so that the file is closed even when the write failed, and so that an
       error in the final flush counts too. */
    return fclose(f) == 0 && ok;
}

static int copy_file(const char *from, const char *to) {
    FILE *in = fopen(from, "rb");
    FILE *out = fopen(to, "wb");
    int ok = in != NULL && out != NULL;
    char buffer[1 << 14];
    size_t n;
    while (ok && (n = fread(buffer, 1, sizeof buffer, in)) > 0) ok = fwrite(buffer, 1, n, out) == n;
    if (in != NULL) fclose(in);
    /* Buffered bytes may reach the disk only at this close, so its failure makes the whole copy
       fail. */
    if (out != NULL && fclose(out) != 0) ok = 0;
    return ok;
}

static int file_contains(const char *path, const char *text) {
    char buffer[4096] = "";
    FILE *f = fopen(path, "rb");
    if (f == NULL) return 0;
    /* One byte is held back for the terminator, so the search covers the first 4095 bytes of the
       file. An empty file gives an empty string. */
    buffer[fread(buffer, 1, sizeof buffer - 1, f)] = '\0';
    fclose(f);
    return strstr(buffer, text) != NULL;
}

/* Handles a flat directory: unlinkat with flag 0 removes files but not subdirectories, and rmdir
   fails when anything is left. A directory that cannot be opened is passed over silently. */
static void remove_directory(const char *dir) {
    DIR *d = opendir(dir);
    if (d == NULL) return;
    for (struct dirent *e; (e = readdir(d)) != NULL;)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlinkat(dirfd(d), e->d_name, 0);
    closedir(d);
    rmdir(dir);
}

/* ---- The module in a directory of the host's own -------------------------- */

static const char kIllustrator[] = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 8.0\n"
                                   "%%BoundingBox: 0 0 10 10\n%%EndComments\n";
/* Carries no Illustrator mark in its creator line or its setup, so the import checks expect it at
   the second sibling. */
static const char kPostScript[] = "%!PS-Adobe-3.0\n%%Creator: a drawing program\n"
                                  "%%BeginSetup\n%%EndSetup\nshowpage\n";
/* An Illustrator file known only by its procset inside the setup. */
static const char kProcSet[] = "%!PS-Adobe-2.0 EPSF-1.2\n%%Creator: someone\n"
                               "%%BeginSetup\nAdobe_Illustrator_1.1 begin\n%%EndSetup\n";
/* ~Mode names the section used when the caller gives no mode. Colors are numbered from 000 and
   fonts from 001, yet both must land in their arrays from index 0. */
static const char kProfile[] =
    "[IM_ZAZ]\n~Mode=Best\nBest=IM_ZAZ.2\n\n"
    "[Best]\nDriver=IM_ZAZ.2\nColorTableSource=PROFILE\n"
    "Color[000]=(255, 0, 0), \"Red\"\nColor[001]=(1, 2, 3), \"Dark\"\n"
    "Font[001]=\"Serif\", \"Serif-Roman\"\nFont[002]=\"Sans\", \"Sans-Bold\"\n"
    "Not Defined=not defined\n";

/* Must be zeroed before start_host, because stop_host uses null handles to tell what was never
   loaded. The calls pointers lead into the siblings' own memory and are good only while those stay
   loaded. */
typedef struct Host {
    char dir[ZYT_PATH_MAX];
    void *lib;
    FilterModule module; /* lives as long as the module: it keeps the address */
    ImportFileProc import;
    CreateSetupProc create;
    DestroySetupProc destroy;
    EditSetupProc edit;
    EscapeSetupProc escape;
    GetFilterVersionProc version;
    GetFileInfoProc fileInfo;
    void *siblings[2];
    CSiblingCall *calls[2]; /* imvt_2, imvti2 */
} Host;

/* The index is shared with the siblings and calls arrays: 0 is expected to get Illustrator input,
   1 other PostScript. */
static const char *kSiblingFiles[2] = {"imvt_2.flt", "imvti2.flt"};

static int host_path(const Host *h, char *out, size_t size, const char *name) {
    /* snprintf returns the length the whole path needs, so a path that was cut gives 0. */
    return snprintf(out, size, "%s/%s", h->dir, name) < (int)size;
}

/* Returns 0 as soon as a needed part is absent and leaves the cleanup to stop_host, which copes
   with a half-filled Host. */
static int start_host(Host *h, const char *bin, const char *sibling_dir) {
    char from[ZYT_DLLNAME_MAX], to[ZYT_DLLNAME_MAX];
    snprintf(h->dir, sizeof h->dir, "/tmp/zyt_c_host.XXXXXX");
    if (mkdtemp(h->dir) == NULL) return 0;
    snprintf(from, sizeof from, "%s/veziv2.flt", bin);
    CHECK(host_path(h, to, sizeof to, "veziv2.flt") && copy_file(from, to));
    for (int i = 0; i < 2; ++i) {
        /* The siblings come from sibling_dir, not from bin: these recording modules stand in for
           the built ones of the same names. */
        snprintf(from, sizeof from, "%s/%s", sibling_dir, kSiblingFiles[i]);
        char sibling[ZYT_DLLNAME_MAX];
        CHECK(host_path(h, sibling, sizeof sibling, kSiblingFiles[i]) && copy_file(from, sibling));
        /* Held open so that "LastCall" outlives the module's own load and
         * unload of the sibling. */
        FilterModule m;
        if (!load_module(sibling, &m)) return 0;
        h->siblings[i] = m.handle;
        h->calls[i] = (CSiblingCall *)row(&m, "LastCall");
        /* "ti"[i] is 't' for the first sibling and 'i' for the second, which shows that each file
           name led to the module meant for it. */
        CHECK(h->calls[i] != NULL && h->calls[i]->mark == "ti"[i]);
        if (h->calls[i] == NULL) return 0;
    }

    if (!load_module(to, &h->module)) return 0;
    /* Set only after a successful load; load_module has already closed a library it rejects, so
       stop_host must not see that handle. */
    h->lib = h->module.handle;
    *(void **)&h->import = row(&h->module, "ImportFile");
    *(void **)&h->create = row(&h->module, "CreateSetup");
    *(void **)&h->destroy = row(&h->module, "DestroySetup");
    *(void **)&h->edit = row(&h->module, "EditSetup");
    *(void **)&h->escape = row(&h->module, "EscapeSetup");
    *(void **)&h->version = row(&h->module, "ZYTGetFilterVersion");
    *(void **)&h->fileInfo = row(&h->module, "GetFileInfo");
    CHECK(h->import && h->create && h->destroy && h->edit && h->escape && h->version && h->fileInfo);
    /* CHECK only counts, so this second test keeps later code from calling through a null pointer. */
    if (!(h->import && h->create && h->destroy && h->edit && h->escape && h->version && h->fileInfo)) return 0;
    /* Neither the default profile nor INIDIR may be found by accident. */
    unsetenv("INIDIR");
    return chdir(h->dir) == 0;
}

/* The main module goes before the siblings it calls. The working directory is restored before the
   temporary one, which start_host made current, is removed. */
static void stop_host(Host *h, const char *cwd) {
    if (h->lib != NULL) dlclose(h->lib);
    for (int i = 0; i < 2; ++i)
        if (h->siblings[i] != NULL) dlclose(h->siblings[i]);
    if (chdir(cwd) != 0) ++failures;
    remove_directory(h->dir);
}

/* Gives a view into the block, not a copy: the checks keep this pointer across escape and import
   calls to see what those changed. It is dead once the setup is destroyed. */
static const FilterSetup *setup_of(MemHandle handle) { return (const FilterSetup *)c_block_data(handle); }

/* ---- Setups --------------------------------------------------------------- */

static MemHandle check_profile_setup(Host *h, const char *profile) {
    CHECK(write_text(profile, kProfile));
    /* A mode that the profile lacks yields no setup at all; the NULL mode in the next call follows
       ~Mode to "Best". */
    CHECK(h->create(&h->module, profile, "NoSuchMode", 0) == 0);
    const MemHandle handle = h->create(&h->module, profile, NULL, 0);
    const FilterSetup *s = setup_of(handle);
    CHECK(s != NULL);
    if (s == NULL) return 0;
    CHECK(c_block_size(handle) == sizeof(FilterSetup));
    CHECK(s->dwMagic == ZYT_SETUP_MAGIC);
    CHECK(strcmp(s->szDriver, "IM_ZAZ.2") == 0);
    CHECK(strcmp(s->szModeSection, "Best") == 0);
    CHECK(strcmp(s->szProfile, profile) == 0);
    CHECK(strcmp(s->szColorSource, "PROFILE") == 0);
    CHECK(s->nColors == 2 && s->nColorsUsed == 2);
    CHECK(s->rgbColors[0][0] == 255 && s->rgbColors[0][1] == 0 && s->rgbColors[0][2] == 0);
    CHECK(s->rgbColors[1][0] == 1 && s->rgbColors[1][1] == 2 && s->rgbColors[1][2] == 3);
    CHECK(strcmp(s->szColorNames[0], "Red") == 0 && strcmp(s->szColorNames[1], "Dark") == 0);
    CHECK(s->nFonts == 2);
    CHECK(strcmp(s->szFontFirst[0], "Serif") == 0 && strcmp(s->szFontSecond[0], "Serif-Roman") == 0);
    CHECK(strcmp(s->szFontFirst[1], "Sans") == 0 && strcmp(s->szFontSecond[1], "Sans-Bold") == 0);
    /* "not defined" names the first choice of every option. */
    CHECK(s->Options.nOption5016 == 0 && s->Options.nOption5069 == 0 && s->Options.wOption5065 == 5066);
    CHECK(s->Options.lpfnInputProc == NULL && s->Options.dwByteOption == 0);
    char **section = (char **)dlsym(h->lib, "szIM_Filter");
    /* check_module expects this same variable to read "im_zaz" in a freshly loaded module; after a
       setup has been made it must be in upper case. */
    CHECK(section != NULL && strcmp(*section, "IM_ZAZ") == 0);
    return handle;
}

/* Without a profile the strings naming it stay empty and the built-in choices apply. They differ
   from the profile's: nOption5016 is 2 here but 0 there. */
static MemHandle check_default_setup(Host *h) {
    const MemHandle handle = h->create(&h->module, NULL, NULL, 0);
    const FilterSetup *s = setup_of(handle);
    CHECK(s != NULL);
    if (s == NULL) return 0;
    CHECK(c_block_size(handle) == sizeof(FilterSetup));
    CHECK(s->dwMagic == ZYT_SETUP_MAGIC);
    CHECK(s->szProfile[0] == '\0' && s->szModeSection[0] == '\0');
    CHECK(strcmp(s->szDriver, "IM_ZAZ.0") == 0);
    CHECK(strcmp(s->szColorSource, "FILE") == 0);
    CHECK(s->nColors == 0 && s->nColorsUsed == 0 && s->nFonts == 0);
    CHECK(s->Options.nOption5016 == 2 && s->Options.nOption5069 == 0 && s->Options.wOption5065 == 5066);
    CHECK(s->Options.lpfnInputProc == NULL && s->Options.dwByteOption == 0);
    return handle;
}

/* The rows build on each other: each lists the options as they stand after all rows before it.
   From 0 and 0, value 155 sets nOption5016 to 1, then 167 sets nOption5069 to 1 while the first
   stays. The handle must therefore be a fresh profile setup, and reordering rows changes the
   expected values. */
static void check_escapes(Host *h, MemHandle handle, const char *profile) {
    static const struct {
        int32_t code, value, writeBack, result, option5016, option5069;
        uint32_t byteOption;
    } cases[] = {
        {15, 155, 1, 0, 1, 0, 0},
        {15, 167, 0, 0, 1, 1, 0},
        {15, 160, 1, -1, 1, 1, 0}, /* not listed: nothing changes */
        {82, 1, 0, 0, 1, 1, 1},
        {99, 0, 0, 0, 1, 1, 1}, /* the generic handler */
    };
    const FilterSetup *s = setup_of(handle);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int32_t value = cases[i].value;
        uint8_t bytes[4] = {(uint8_t)cases[i].value, 0, 0, 0};
        /* Code 82 is handed single bytes and the others a 32-bit integer. The byte array puts the
           value in the first byte whatever the machine's byte order. */
        void *pointer = cases[i].code == 82 ? (void *)bytes : (void *)&value;
        CHECK(h->escape(handle, cases[i].code, 4, pointer, 0, cases[i].writeBack) == cases[i].result);
        CHECK(s->Options.nOption5016 == cases[i].option5016);
        CHECK(s->Options.nOption5069 == cases[i].option5069);
        CHECK(s->Options.dwByteOption == cases[i].byteOption);
    }
    /* Written back under the key every option id names. */
    CHECK(file_contains(profile, "Not Defined=1"));
    CHECK(h->edit(0, 0, 0) == 0);
}

/* ---- Imports -------------------------------------------------------------- */

/* The five arguments arrived unchanged at the sibling `which` alone. */
static void check_sibling_call(const Host *h, int which, const int before[2], const char *string1,
                               const char *string2, const char *source, const char *file,
                               InterpretStructure *interp, const char *head) {
    /* The strings are compared by address, not by content, so a module that passed on equal copies
       would fail. The counts show that one sibling was called exactly once and the other not at
       all. */
    const CSiblingCall *c = h->calls[which];
    CHECK(c->calls == before[which] + 1 && h->calls[1 - which]->calls == before[1 - which]);
    CHECK(c->string1 == string1 && c->string2 == string2 && c->source == source && c->file == file);
    CHECK(c->interp == interp);
    CHECK(c->setupMagic == ZYT_SETUP_MAGIC);
    CHECK(strncmp(c->head, head, C_SIBLING_HEAD - 1) == 0);
}

static void check_imports(Host *h, MemHandle handle) {
    /* lpString2 stays null on purpose of the later check: a null string must arrive in the setup
       as an empty one, while the other two are copied as text. */
    ReportLog log = {0};
    StatusRecord status = {0};
    status.lUser = (intptr_t)&log;
    status.lpfnStatus = host_status;
    InterpretStructure interp = {0};
    interp.hSetup = handle;
    interp.dwWord8 = 0x5A5A;
    interp.lpString1 = "first";
    interp.lpString3 = "third";
    interp.lpStatus = &status;
    static const char string1[] = "one", string2[] = "two", source[] = "src";

    /* By name; the sibling's result comes back as it is, even one that looks
     * like a failure of the module's own, and nothing is reported. */
    static const struct {
        const char *name, *text;
        int sibling;
        int32_t answer;
    } named[] = {{"art.ai", kIllustrator, 0, 10}, {"plain.eps", kPostScript, 1, 4242}};
    for (size_t i = 0; i < sizeof named / sizeof named[0]; ++i) {
        char path[ZYT_PATH_MAX];
        CHECK(host_path(h, path, sizeof path, named[i].name) && write_text(path, named[i].text));
        /* Taken just before the import, as the siblings' counters run on through the whole test. */
        const int before[2] = {h->calls[0]->calls, h->calls[1]->calls};
        h->calls[named[i].sibling]->answer = named[i].answer;
        CHECK(h->import(string1, string2, source, path, &interp) == named[i].answer);
        check_sibling_call(h, named[i].sibling, before, string1, string2, source, path, &interp, named[i].text);
        CHECK(log.count == 0);
    }

    /* A missing input: the module's own failure, reported once. */
    char missing[ZYT_PATH_MAX];
    CHECK(host_path(h, missing, sizeof missing, "missing.eps"));
    const int before[2] = {h->calls[0]->calls, h->calls[1]->calls};
    /* The same 10 that the first sibling answered above; the unchanged call counts and the single
       report show that this one is the module's own. */
    CHECK(h->import(string1, string2, source, missing, &interp) == 10);
    CHECK(h->calls[0]->calls == before[0] && h->calls[1]->calls == before[1]);
    CHECK(log.count == 1);
    const Report *r = &log.reports[0];
    CHECK(r->kind == 3 && r->code == 10 && r->value1 == 0 && r->value2 == 0 && r->severity == 0);
    for (int i = 0; i < ZYT_STATUS_ARGS; ++i) CHECK(r->args[i] == 0);
    const FilterSetup *s = setup_of(handle);
    CHECK(s->lpStatus == &status && s->lpInterpret == &interp && s->dwInterpWord2 == 0x5A5A);
    CHECK(strcmp(s->szInterpString1, "first") == 0 && s->szInterpString2[0] == '\0' &&
          strcmp(s->szInterpString3, "third") == 0);
    CHECK(s->dwCleared10200 == 0 && s->dwCleared10216 == 0 && s->dwCleared10668 == 0);

    /* Through the host's callback, which wins over a memory block: the
     * module and then the sibling open it, each with the open value and the
     * input name. */
    MemoryInput input = {kProcSet, (int32_t)strlen(kProcSet), 0, 0, NULL, ""};
    CHECK(h->escape(handle, 81, 4, fn_address(serve_memory), 0, 0) == 0);
    CHECK(s->Options.lpfnInputProc == serve_memory);
    /* The block holds plain PostScript, which would go to the second sibling, while the callback
       serves Illustrator text, which goes to the first. The sibling reached thus tells which input
       was read. The empty source name below would otherwise select the block. */
    status.hInput = host_block(kPostScript);
    interp.lInputUser = (intptr_t)&input;
    static const char served[] = "served.ai", empty[] = "";
    const int before_callback[2] = {h->calls[0]->calls, h->calls[1]->calls};
    h->calls[0]->answer = 0;
    CHECK(h->import(string1, string2, empty, served, &interp) == 0);
    check_sibling_call(h, 0, before_callback, string1, string2, empty, served, &interp, kProcSet);
    /* One open and close by the module, which inspects the input, and one by the sibling, which
       reads its head. */
    CHECK(input.opens == 2 && input.closes == 2);
    CHECK(input.openHandle == &input && strcmp(input.openName, served) == 0);
    CHECK(log.count == 1);
    free((void *)status.hInput);
}

/* A memory block of the host's: the input when the source name is empty,
 * else the named file is read. */
static void check_memory_import(Host *h, MemHandle handle) {
    StatusRecord status = {0};
    status.hInput = host_block(kPostScript);
    InterpretStructure interp = {0};
    interp.hSetup = handle;
    interp.lpStatus = &status;
    char art[ZYT_PATH_MAX];
    /* art.ai was written by check_imports, so that has to run first. The setup must also have no
       callback yet, as one would win over both inputs tried here. */
    CHECK(host_path(h, art, sizeof art, "art.ai"));
    static const char empty[] = "", source[] = "src";
    static const struct {
        const char *source;
        int sibling;
        const char *head;
    } cases[] = {{empty, 1, kPostScript}, {source, 0, kIllustrator}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const int before[2] = {h->calls[0]->calls, h->calls[1]->calls};
        /* 7 differs from the answers left by the earlier imports, 0 and 4242, so a stale value
           cannot pass. */
        h->calls[cases[i].sibling]->answer = 7;
        CHECK(h->import(empty, empty, cases[i].source, art, &interp) == 7);
        check_sibling_call(h, cases[i].sibling, before, empty, empty, cases[i].source, art, &interp,
                           cases[i].head);
    }
    free((void *)status.hInput);
}

/* Escape 81 takes the callback with a size of 4 or of a pointer; other
 * sizes and a setup handle of 0 change nothing. */
static void check_callback_sizes(Host *h, MemHandle handle) {
    const FilterSetup *s = setup_of(handle);
    /* All four calls return 0 even when nothing is installed, so only the option field shows the
       effect. The refused calls come first because an accepted callback stays in the setup. */
    CHECK(h->escape(0, 81, 4, fn_address(serve_memory), 0, 0) == 0);
    CHECK(h->escape(handle, 81, 3, fn_address(serve_memory), 0, 0) == 0);
    CHECK(s->Options.lpfnInputProc == NULL);
    CHECK(h->escape(handle, 81, (int32_t)sizeof(void *), fn_address(serve_memory), 0, 0) == 0);
    CHECK(s->Options.lpfnInputProc == serve_memory);
}

static void check_file_info(Host *h) {
    static const struct {
        int32_t size;
        int callback;
    } cases[] = {{ZYT_FILEINFO_SIZE, 0}, {20, 0}, {ZYT_FILEINFO_SIZE, 1}};
    MemoryInput input = {kPostScript, (int32_t)strlen(kPostScript), 0, 0, NULL, ""};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* The byte view is larger than the record size passed in, which leaves marked bytes behind
           it to reveal a write past cbSize. */
        union {
            FileInfoRecord record;
            unsigned char bytes[64];
        } info;
        memset(info.bytes, 0xAB, sizeof info.bytes);
        info.record.cbSize = cases[i].size;
        const int32_t result = cases[i].callback
                                   ? h->fileInfo("served.eps", &info.record, (intptr_t)&input, serve_memory)
                                   : h->fileInfo("missing.eps", &info.record, 0, NULL);
        CHECK(result == 0);
        CHECK(info.record.cbSize == cases[i].size);
        /* Bytes 0 to 3 hold cbSize. For a size of 20, bytes 4 to 19 must be cleared and 20 to 63
           must keep 0xAB. This holds for a missing file as well, which also returns 0. */
        for (int32_t at = 4; at < (int32_t)sizeof info.bytes; ++at)
            CHECK(info.bytes[at] == (at < cases[i].size ? 0 : 0xAB));
    }
    /* Just one of the three cases passes the callback, hence a single open and close. */
    CHECK(input.opens == 1 && input.closes == 1 && strcmp(input.openName, "served.eps") == 0);
}

static void check_host(const char *bin, const char *sibling_dir) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == NULL) {
        ++failures;
        return;
    }
    Host h;
    memset(&h, 0, sizeof h);
    if (start_host(&h, bin, sibling_dir)) {
        CHECK(h.version() == 0x07000007u);
        char profile[ZYT_PATH_MAX];
        CHECK(host_path(&h, profile, sizeof profile, "host.ini"));
        /* Both setups exist before either is used, so a change to one that leaked into the other
           would show in the later checks. */
        const MemHandle configured = check_profile_setup(&h, profile);
        const MemHandle defaults = check_default_setup(&h);
        if (configured != 0 && defaults != 0) {
            check_escapes(&h, configured, profile);
            check_imports(&h, configured);
            check_memory_import(&h, defaults);
            check_callback_sizes(&h, defaults);
        }
        check_file_info(&h);
        CHECK(h.destroy(configured) == 0);
        CHECK(h.destroy(defaults) == 0);
        /* Handle 0 is refused with -7, unlike edit and escape, which return 0 for it. */
        CHECK(h.destroy(0) == -7);
    }
    stop_host(&h, cwd);
}

/* Takes the directory of the built modules and that of the recording siblings; a wrong argument
   count exits with 2, apart from the 1 of failed checks. */
int main(int argc, char **argv) {
    if (argc != 3) return 2;
    char path[ZYT_DLLNAME_MAX];
    snprintf(path, sizeof path, "%s/veziv2.flt", argv[1]);
    check_module(path, 8);
    snprintf(path, sizeof path, "%s/imvt_2.flt", argv[1]);
    check_module(path, -1);
    snprintf(path, sizeof path, "%s/imvti2.flt", argv[1]);
    check_module(path, -1);
    check_host(argv[1], argv[2]);
    /* Reduced to 0 or 1 because an exit status keeps only eight bits: a raw count of 256 would
       read as success. */
    return failures != 0;
}
