// Reports to the host: messages, questions and errors through the status
// callback that the setup block's StatusRecord names.
#include "zyt/messages.h"

namespace {

// Carries every report to the host through one callback. The wrappers message, ask_yesno and
// zytgen_error pack their arguments into an array and differ in the kind they pass; err_hand adds
// the severity and finds the callback in the setup's status record, and CallGetSet_Status makes
// the call. With no setup, status record or callback, a report is dropped and the answer is 0.
constexpr int32_t kKindPoll = 0;
constexpr int32_t kKindMessage = 1;
constexpr int32_t kKindQuestion = 2;
constexpr int32_t kKindError = 3;

struct Grade {
    int32_t code;
    int32_t severity;
};

constexpr Grade kGrades[] = {
    {9, 1}, {56, 1}, {60, 1}, {4867, 1}, {57, 2}, {59, 2}, {527, 2}, {775, 2}, {784, 2},
};

}  // namespace

extern "C" {

// Codes without a row have severity 0; 4867 gives 1 and 527 gives 2.
int32_t zytMessageSeverity(int32_t code) {
    for (const Grade &g : kGrades)
        if (g.code == code) return g.severity;
    return 0;
}

int32_t CallGetSet_Status(GetSetStatusProc callback, intptr_t user, int32_t kind, int32_t code,
                          int32_t value1, int32_t value2, int32_t severity, intptr_t *arguments) {
    if (callback == nullptr) return 0;
    int32_t answer = callback(user, kind, code, value1, value2, severity, arguments);
    // A nonzero answer to a poll with code 0 is followed by a question with code ZYT_ANSWERED and
    // zeroed arguments, and the reply to that question is what the caller gets.
    if (answer != 0 && kind == kKindPoll && code == 0) {
        intptr_t cleared[ZYT_STATUS_ARGS] = {};
        answer = callback(user, kKindQuestion, ZYT_ANSWERED, 0, 0, 0, cleared);
    }
    return answer;
}

int32_t err_hand(FilterSetup *setup, int32_t code, int32_t kind, intptr_t *arguments) {
    const int32_t severity = zytMessageSeverity(code);
    const StatusRecord *status = setup != nullptr ? setup->lpStatus : nullptr;
    if (status == nullptr || status->lpfnStatus == nullptr) return 0;
    const int32_t answer =
        CallGetSet_Status(status->lpfnStatus, status->lUser, kind, code, 0, 0, severity, arguments);
    // Any nonzero answer becomes ZYT_ANSWERED, so callers cannot tell the host's answers apart
    // beyond yes or no.
    return answer != 0 ? ZYT_ANSWERED : 0;
}

void message(FilterSetup *setup, int32_t code, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
             intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9, intptr_t a10) {
    // The array lives on this stack frame, so its address is good only until the callback returns.
    intptr_t block[ZYT_STATUS_ARGS] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    err_hand(setup, code, kKindMessage, block);
}

int32_t ask_yesno(FilterSetup *setup, int32_t code, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                  intptr_t a5, intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9, intptr_t a10) {
    intptr_t block[ZYT_STATUS_ARGS] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    return err_hand(setup, code, kKindQuestion, block);
}

int32_t zytgen_error(FilterSetup *setup, int32_t code, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                     intptr_t a5, intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9, intptr_t a10) {
    intptr_t block[ZYT_STATUS_ARGS] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    return err_hand(setup, code, kKindError, block);
}

}  // extern "C"
