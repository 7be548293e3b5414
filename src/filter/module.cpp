// Module identity: the export table, the exported data objects and the
// built-in string table.
#include <cstring>
#include <string_view>

#include "entry_points.h"
#include "filter_internal.h"
#include "zyt/filter.h"

namespace {

// Gives the host a table of named and numbered entry points, answers version queries and looks up
// built-in strings. The host's FilterModule is pointed at the static table itself, so it owns no
// copy. The other filter code gets its profile keys and option texts through LoadString, and
// shares the globals defined here. Each function first calls own_module_file, which resolves the
// module's path once and remembers it.
struct StringRow {
    int16_t id;
    std::string_view text;
};

// Searched in order; the last row is also the fallback.
constexpr StringRow gStringTable[] = {
    {0, "~Defaults"},        {1, "~Mode"},   {2, "~Header"}, {3, "~Default Mode"},
    {4, "Driver"},           {5, "ColorTableSource"},         {6, "DefaultFileSpec"},
    {7, "Font"},             {8, "Color"},   {9, "FILE"},    {10, "PROFILE"},
    {ZYT_STRING_TITLE, "ZAZ Import"},        {-1, "Not Defined"},
};

// Must stay a writable array: xCreateSetup uppercases it in place through szIM_Filter, and driver
// names such as "im_zaz.0" are built from it.
char filter_section[] = "im_zaz";

ExportEntry imp_exports[] = {
    {"ImportFile", 1001, reinterpret_cast<void *>(&ImportFile)},
    {"CreateSetup", 1002, reinterpret_cast<void *>(&xCreateSetup)},
    {"DestroySetup", 1003, reinterpret_cast<void *>(&xDestroySetup)},
    {"EditSetup", 1004, reinterpret_cast<void *>(&xEditSetup)},
    {"EscapeSetup", 1005, reinterpret_cast<void *>(&xEscapeSetup)},
    {"ZYTGetFilterVersion", 1006, reinterpret_cast<void *>(&xZYTGetFilterVersion)},
    {"GetFileInfo", 1007, reinterpret_cast<void *>(&GetFileInfo)},
    {"szDLLName", 1008, static_cast<void *>(import_szDLLName)},
};

}  // namespace

extern "C" {

char *szIM_Filter = filter_section;
const int16_t IM_FilterVersion = 1;
const int32_t FileType = 2;
const int32_t nTitle = ZYT_STRING_TITLE;
FilterModule *hInst = nullptr;
intptr_t hDLLModule = 0;
char import_szDLLName[ZYT_DLLNAME_MAX] = "";
void *lpCommon = nullptr;
void *hAppAnchorBlock = nullptr;
void *lpDlgInterp = nullptr;
const int32_t _lib_version = 1;
const char *szTypeLibName = "zyttype2.flt";

// The family's file-type codes; a code may name two modules in a row.
const FtcEntry ftcTable[ZYT_FTC_ROWS] = {
    {1, "veziv2.flt"},   {2, "veziv2.flt"},   {2, "imvt_2.flt"},   {3, "imvti2.flt"},
    {4, "imtif2.flt"},   {5, "imbmp2.flt"},   {6, "impcx2.flt"},   {7, "imgif2.flt"},
    {8, "imjpg2.flt"},   {9, "impng2.flt"},   {10, "imwmf2.flt"},  {11, "imemf2.flt"},
    {12, "imcgm2.flt"},  {13, "imdxf2.flt"},  {14, "imhpg2.flt"},  {15, "impct2.flt"},
    {16, "imtga2.flt"},  {17, "imras2.flt"},  {18, "imxbm2.flt"},  {19, "imxpm2.flt"},
    {20, "imxwd2.flt"},  {21, "impbm2.flt"},  {22, "impgm2.flt"},  {23, "imppm2.flt"},
    {24, "imsgi2.flt"},  {25, "imiff2.flt"},  {26, "imdib2.flt"},  {27, "imico2.flt"},
    {28, "imcur2.flt"},  {29, "imole2.flt"},  {30, "imrtf2.flt"},  {31, "imtxt2.flt"},
    {32, "imcsv2.flt"},  {33, "imsyl2.flt"},  {34, "imgem2.flt"},  {35, "imdrw2.flt"},
    {36, "imcdr2.flt"},  {37, "impdf2.flt"},  {38, "imeps2.flt"},  {38, "veziv2.flt"},
    {39, "exbmp2.flt"},  {40, "extif2.flt"},  {41, "expcx2.flt"},  {42, "exgif2.flt"},
    {43, "exjpg2.flt"},  {44, "expng2.flt"},  {45, "exwmf2.flt"},  {46, "exemf2.flt"},
    {47, "excgm2.flt"},  {48, "exeps2.flt"},  {49, "exrtf2.flt"},
};
// A size in bytes, not a number of rows.
const int32_t sizeof_ftcTable = sizeof(ftcTable);

void fltLoadPointers(FilterModule *module) {
    own_module_file();
    module->count = static_cast<int16_t>(sizeof(imp_exports) / sizeof(imp_exports[0]));
    module->table = imp_exports;
}

uint32_t xZYTGetFilterVersion(void) {
    own_module_file();
    // The upper half must equal kInterfaceVersion, or xCreateSetup returns no setup: 0x07000007 >>
    // 16 is 0x0700.
    return 0x07000007u;
}

int32_t LoadString(intptr_t, int32_t id, char *buffer, int32_t size) {
    own_module_file();
    // Only the low 16 bits count, taken as signed: 0x10005 finds row 5, and 0xFFFF finds row -1.
    const auto wanted = static_cast<int16_t>(static_cast<uint16_t>(id & 0xFFFF));
    const StringRow *hit = nullptr;
    for (const StringRow &row : gStringTable) {
        if (row.id == wanted) {
            hit = &row;
            break;
        }
    }
    // An unknown id yields the same text as id -1, "Not Defined"; only the result tells them
    // apart, 0 against 11.
    const std::string_view text = hit != nullptr ? hit->text : std::end(gStringTable)[-1].text;
    if (buffer != nullptr && size > 0) {
        // One byte is kept for the terminator: "Driver" in a buffer of 4 becomes "Dri".
        const size_t n = text.size() < static_cast<size_t>(size) ? text.size() : static_cast<size_t>(size) - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    // The length is that of the whole text even if the copy was cut, so "Driver" gives 6 for any
    // buffer.
    return hit != nullptr ? static_cast<int32_t>(text.size()) : 0;
}

}  // extern "C"
