/* A host in C: loads an import filter module, makes a setup, imports one
 * picture by name and then through an input callback, and prints every
 * report the module and its sibling send, decoded.
 *
 *   import_host MODULE PICTURE
 *
 * Exit status 0 when both imports returned 0, 1 otherwise, 2 for bad usage.
 * The module may print one line of its own on standard output (the
 * loader's "(ZYT) Shared Lib Error ..."), so this program's reports go
 * there too, each line starting with a word of its own. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <zyt/abi.h>
#include <zyt/loader.h>
#include <zyt/memory.h>
#include <zyt/sibling.h>
#include <zyt/stream.h>

/* A pointer word of a report back as text ("(null)" for none). */
static const char *text_of(intptr_t word) {
    return word != 0 ? (const char *)word : "(null)";
}

static int32_t on_report(intptr_t user, int32_t kind, int32_t code, int32_t value1, int32_t value2,
                         int32_t severity, intptr_t *arguments) {
    static const char *const kinds[] = {"poll", "message", "question", "error"};
    (void)value1;
    (void)value2;
    printf("report %s code %d severity %d: ", kind >= 0 && kind <= 3 ? kinds[kind] : "?", (int)code,
           (int)severity);
    switch (code) {
    case ZYT_SIBLING_ARGS_REPORT:
        printf("sibling '%c' took source \"%s\" file \"%s\"\n", (char)arguments[ZYT_SIBLING_MARK_WORD],
               text_of(arguments[ZYT_SIBLING_WORD_SOURCE]), text_of(arguments[ZYT_SIBLING_WORD_FILE]));
        break;
    case ZYT_SIBLING_COMMENT_REPORT:
        printf("comment %s: %s\n", text_of(arguments[ZYT_SIBLING_WORD_NAME]),
               text_of(arguments[ZYT_SIBLING_WORD_VALUE]));
        break;
    case ZYT_SIBLING_OPTIONS_REPORT:
        printf("options 5016=%ld 5069=%ld 5065=%ld byte=%ld\n", (long)arguments[0], (long)arguments[1],
               (long)arguments[2], (long)arguments[3]);
        break;
    case 10:
        printf("the input or the sibling cannot be opened\n");
        break;
    case 27:
        printf("out of memory\n");
        break;
    case -23:
        printf("the sibling's file is missing\n");
        break;
    default:
        printf("words %ld %ld %ld ...\n", (long)arguments[0], (long)arguments[1], (long)arguments[2]);
        break;
    }
    ++*(int *)user;
    return 0; /* go on */
}

/* The input callback: serves a named file through stdio. The handle of
 * every operation after the open is the FILE * that the open returned. */
static intptr_t serve_file(void *handle, int32_t operation, void *pointer, int32_t number) {
    FILE *fp = (FILE *)handle;
    switch (operation) {
    case ZYTIO_OPEN: {
        /* handle: InterpretStructure.lInputUser; pointer: the file name. */
        const char *name = (const char *)pointer;
        printf("callback open \"%s\"\n", name != NULL ? name : "");
        return name != NULL ? (intptr_t)fopen(name, "rb") : 0;
    }
    case ZYTIO_READ: {
        size_t got = fread(pointer, 1, (size_t)number, fp);
        return got > 0 || !ferror(fp) ? (intptr_t)got : -1;
    }
    case ZYTIO_SEEK: {
        int32_t offset = *(const int32_t *)pointer;
        if (fseek(fp, offset, number) != 0) return -1;
        return (intptr_t)ftell(fp);
    }
    case ZYTIO_CLOSE:
        printf("callback close\n");
        fclose(fp);
        return 0;
    default: /* ZYTIO_WRITE, ZYTIO_EXIST, ZYTIO_DELETE: an import makes none */
        return -1;
    }
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: import_host MODULE PICTURE\n");
        return 2;
    }
    FilterModule *module = UnxLoadSharedLib(argv[1]);
    if (module == NULL) {
        fprintf(stderr, "import_host: cannot load %s\n", argv[1]);
        return 1;
    }
    CreateSetupProc create = (CreateSetupProc)UnxGetProcAddr(module, "CreateSetup");
    DestroySetupProc destroy = (DestroySetupProc)UnxGetProcAddr(module, "DestroySetup");
    EscapeSetupProc escape = (EscapeSetupProc)UnxGetProcAddr(module, "EscapeSetup");
    ImportFileProc import = (ImportFileProc)UnxGetProcAddr(module, "ImportFile");
    if (create == NULL || destroy == NULL || escape == NULL || import == NULL) {
        fprintf(stderr, "import_host: %s is not an import filter module\n", argv[1]);
        UnxFreeSharedLib(module);
        return 1;
    }

    /* The module keeps the record's address: it must outlive the imports. */
    MemHandle setup = create(module, NULL, NULL, 0);
    if (setup == 0) {
        fprintf(stderr, "import_host: no setup\n");
        UnxFreeSharedLib(module);
        return 1;
    }
    const FilterSetup *block = (const FilterSetup *)GlobalLock(setup);
    printf("profile \"%s\"\n", block->szProfile[0] != '\0' ? block->szProfile : "(none: defaults)");
    GlobalUnlock(setup);

    int reports = 0;
    StatusRecord status;
    memset(&status, 0, sizeof status);
    status.lUser = (intptr_t)&reports;
    status.lpfnStatus = on_report;
    InterpretStructure interp;
    memset(&interp, 0, sizeof interp);
    interp.hSetup = setup;
    interp.lpStatus = &status;

    char empty1[1] = "", empty2[1] = "";
    printf("import by name\n");
    int32_t by_name = import(empty1, empty2, argv[2], argv[2], &interp);
    printf("result %d\n", (int)by_name);

    /* Escape 81 installs the input callback: its address is the pointer
     * argument, with the pointer's size. */
    escape(setup, 81, (int32_t)sizeof(void *), (void *)serve_file, 0, 0);
    printf("import through the callback\n");
    int32_t by_callback = import(empty1, empty2, argv[2], argv[2], &interp);
    printf("result %d\n", (int)by_callback);
    printf("reports %d\n", reports);

    /* Setups first, then the module. */
    destroy(setup);
    UnxFreeSharedLib(module);
    return by_name == 0 && by_callback == 0 ? 0 : 1;
}
