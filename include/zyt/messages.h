/** @file
 * Reports to the host's status callback (GetSetStatusProc, zyt/abi.h),
 * found through a setup block's lpStatus. The module never shows anything
 * itself; the message texts are the host's.
 *
 * Kinds: 0 status poll, 1 message, 2 question, 3 error. The severity sent
 * with a report is graded from its code: 9, 56, 60 and 4867 are 1; 57, 59,
 * 527, 775 and 784 are 2; every other code is 0.
 *
 * Arguments: every report carries exactly ZYT_STATUS_ARGS (10) words, the
 * message's arguments in order. message, ask_yesno and zytgen_error take all
 * ten as intptr_t parameters, so nothing is ever read that the caller did
 * not pass. The ZYT_MESSAGE, ZYT_ASK_YESNO and ZYT_GEN_ERROR macros take
 * the setup block, the code and up to ten arguments and pad the rest with
 * zeros (each argument is cast to intptr_t); an eleventh does not compile.
 *
 * With no setup block, no status record or no callback nothing is
 * reported and the result is 0.
 *
 * The callback is called on the caller's thread, with an argument block
 * that lives only during the call. The calls keep no state.
 */
#ifndef ZYT_MESSAGES_H
#define ZYT_MESSAGES_H

#include "zyt/abi.h"

ZYT_EXTERN_C_BEGIN

/** Answer 61 is what a reporting function returns when the host answered
 * nonzero; it is also the code of the question that follows an answered
 * status poll. */
#define ZYT_ANSWERED 61

/** Sends a message (kind 1); no result.
 * @param setup A locked setup block whose lpStatus names the status
 *              record, or null (nothing is sent).
 * @param code  Message code.
 * @param a1 Argument word 1. @param a2 Word 2. @param a3 Word 3.
 * @param a4 Word 4. @param a5 Word 5. @param a6 Word 6. @param a7 Word 7.
 * @param a8 Word 8. @param a9 Word 9. @param a10 Word 10. */
ZYT_API void message(FilterSetup *setup, int32_t code, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                     intptr_t a5, intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9, intptr_t a10);
/** Asks a question (kind 2); 61 when the host answered nonzero, else 0.
 * @param setup As for message. @param code Message code.
 * @param a1 Argument word 1. @param a2 Word 2. @param a3 Word 3.
 * @param a4 Word 4. @param a5 Word 5. @param a6 Word 6. @param a7 Word 7.
 * @param a8 Word 8. @param a9 Word 9. @param a10 Word 10.
 * @return ZYT_ANSWERED or 0. */
ZYT_API int32_t ask_yesno(FilterSetup *setup, int32_t code, intptr_t a1, intptr_t a2, intptr_t a3,
                          intptr_t a4, intptr_t a5, intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9,
                          intptr_t a10);
/** Reports an error (kind 3); 61 or 0 as ask_yesno. The import module
 * reports its own failures (10, 27, -23) this way, with ten zero words.
 * @param setup As for message. @param code Message code.
 * @param a1 Argument word 1. @param a2 Word 2. @param a3 Word 3.
 * @param a4 Word 4. @param a5 Word 5. @param a6 Word 6. @param a7 Word 7.
 * @param a8 Word 8. @param a9 Word 9. @param a10 Word 10.
 * @return ZYT_ANSWERED or 0. */
ZYT_API int32_t zytgen_error(FilterSetup *setup, int32_t code, intptr_t a1, intptr_t a2, intptr_t a3,
                             intptr_t a4, intptr_t a5, intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9,
                             intptr_t a10);

/** The common path: grades code, calls the setup's status callback with the
 * ten words at arguments; 61 when the host answered nonzero, else 0.
 * @param setup     As for message.
 * @param code      Message code.
 * @param kind      0 status poll, 1 message, 2 question, 3 error.
 * @param arguments ZYT_STATUS_ARGS words.
 * @return ZYT_ANSWERED or 0. */
ZYT_API int32_t err_hand(FilterSetup *setup, int32_t code, int32_t kind, intptr_t *arguments);

/** Calls callback (user, kind, code, value1, value2, severity, arguments) and
 * returns its raw answer, 0 without a callback. A nonzero answer to a status
 * poll (kind 0, code 0) is followed by a question (user, 2, 61, 0, 0, 0,
 * ten zero words) whose answer is returned instead.
 * @param callback The host's callback, or null.
 * @param user     Its user value. @param kind The kind. @param code The code.
 * @param value1   Passed on. @param value2 Passed on.
 * @param severity Passed on. @param arguments Passed on.
 * @return The answer as above. */
ZYT_API int32_t CallGetSet_Status(GetSetStatusProc callback, intptr_t user, int32_t kind, int32_t code,
                                  int32_t value1, int32_t value2, int32_t severity, intptr_t *arguments);

/** Severity of a message code (0, 1 or 2).
 * @param code A message code. @return Its severity. */
ZYT_API int32_t zytMessageSeverity(int32_t code);

/** Fixed-arity calls with zero padding: ZYT_MESSAGE(setup, code, args...)
 * with up to ten arguments, each cast to intptr_t. */
#define ZYT_MESSAGE(...) message(ZYT_MSG_ARGS_(__VA_ARGS__, ZYT_MSG_PAD_))
/** ask_yesno with up to ten arguments, padded with zeros. */
#define ZYT_ASK_YESNO(...) ask_yesno(ZYT_MSG_ARGS_(__VA_ARGS__, ZYT_MSG_PAD_))
/** zytgen_error with up to ten arguments, padded with zeros. */
#define ZYT_GEN_ERROR(...) zytgen_error(ZYT_MSG_ARGS_(__VA_ARGS__, ZYT_MSG_PAD_))

/* Twelve zero words follow the caller's items; the thirteenth item must be
 * one of them, so an eleventh argument pastes into an undeclared name. */
/** Part of the padding macros; not for direct use. */
enum { ZYT_MSG_Z_ = 0 }; /* a name, not a macro: it must survive expansion */
/** Part of the padding macros; not for direct use. */
#define ZYT_MSG_PAD_                                                                                  \
    ZYT_MSG_Z_, ZYT_MSG_Z_, ZYT_MSG_Z_, ZYT_MSG_Z_, ZYT_MSG_Z_, ZYT_MSG_Z_, ZYT_MSG_Z_, ZYT_MSG_Z_, \
        ZYT_MSG_Z_, ZYT_MSG_Z_, ZYT_MSG_Z_, ZYT_MSG_Z_
/** Part of the padding macros; not for direct use. */
#define ZYT_MSG_ARGS_(...) ZYT_MSG_TAKE_(__VA_ARGS__)
/** Part of the padding macros; not for direct use. */
#define ZYT_MSG_TAKE_(s, c, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, end, ...)                         \
    (s), (c), (intptr_t)(a1), (intptr_t)(a2), (intptr_t)(a3), (intptr_t)(a4), (intptr_t)(a5),       \
        (intptr_t)(a6), (intptr_t)(a7), (intptr_t)(a8), (intptr_t)(a9), (intptr_t)(a10) ZYT_MSG_CHECK_##end
/** Part of the padding macros; not for direct use. */
#define ZYT_MSG_CHECK_ZYT_MSG_Z_

ZYT_EXTERN_C_END

#endif /* ZYT_MESSAGES_H */
