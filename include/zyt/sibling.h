/** @file
 * What the reference sibling modules (imvt_2.flt for Illustrator files,
 * imvti2.flt for all other PostScript) tell the host about an import,
 * through its status callback (GetSetStatusProc, zyt/abi.h), and what they
 * return. A host uses it to decode their reports; a module author to send
 * the same reports from a sibling of his own.
 *
 * Every report is kind 1 (message) with severity 0 and values 0, and
 * carries ZYT_STATUS_ARGS words. Word ZYT_SIBLING_MARK_WORD holds the
 * sibling's mark in every report. Pointer words point at memory of the
 * sibling or the host that is valid only during the callback: copy what
 * you keep. Reports are sent on the thread that called "ImportFile".
 *
 * Order within one import: ZYT_SIBLING_ARGS_REPORT first; then, once the
 * sibling found the setup, ZYT_SIBLING_OPTIONS_REPORT; then one
 * ZYT_SIBLING_COMMENT_REPORT per header comment found, in file order.
 *
 * Not included by zyt/zyt.h: it is about two modules, not the toolkit.
 */
#ifndef ZYT_SIBLING_H
#define ZYT_SIBLING_H

/** @name Report codes
 * @{ */
/** The five "ImportFile" arguments as the sibling received them: words 0
 * to 3 are the pointers string1, string2, source and file (const char *,
 * possibly null; cast the word back), word 4 the InterpretStructure *. */
#define ZYT_SIBLING_ARGS_REPORT 7001
/** A header comment: word 0 its name ("Creator", "Title", "CreationDate",
 * "BoundingBox", "Pages", or "ProcSet" for the Illustrator procset the
 * Illustrator sibling found), word 1 its value, both const char *. */
#define ZYT_SIBLING_COMMENT_REPORT 7002
/** The setup's options as numbers: word 0 nOption5016, word 1 nOption5069,
 * word 2 wOption5065, word 3 dwByteOption. */
#define ZYT_SIBLING_OPTIONS_REPORT 7003
/** @} */

/** @name Argument words
 * @{ */
#define ZYT_SIBLING_WORD_STRING1 0 ///< ZYT_SIBLING_ARGS_REPORT: string1 (pointer).
#define ZYT_SIBLING_WORD_STRING2 1 ///< ZYT_SIBLING_ARGS_REPORT: string2 (pointer).
#define ZYT_SIBLING_WORD_SOURCE 2  ///< ZYT_SIBLING_ARGS_REPORT: source name (pointer); empty for an import from memory.
#define ZYT_SIBLING_WORD_FILE 3    ///< ZYT_SIBLING_ARGS_REPORT: input file name (pointer).
#define ZYT_SIBLING_WORD_INTERP 4  ///< ZYT_SIBLING_ARGS_REPORT: the InterpretStructure (pointer).
#define ZYT_SIBLING_WORD_NAME 0    ///< ZYT_SIBLING_COMMENT_REPORT: the comment's name (pointer).
#define ZYT_SIBLING_WORD_VALUE 1   ///< ZYT_SIBLING_COMMENT_REPORT: the comment's value (pointer).
/** Word that holds the sibling's mark in every report. */
#define ZYT_SIBLING_MARK_WORD 5
/** @} */

/** @name Marks
 * @{ */
#define ZYT_SIBLING_MARK_ILLUSTRATOR 't' ///< imvt_2.flt, which takes Illustrator files.
#define ZYT_SIBLING_MARK_POSTSCRIPT 'i'  ///< imvti2.flt, which takes all other PostScript.
/** @} */

/** @name Results of their "ImportFile" besides 0
 * @{ */
#define ZYT_SIBLING_NO_INPUT 10       ///< No setup, or the input cannot be opened again.
#define ZYT_SIBLING_NOT_POSTSCRIPT 11 ///< Not PostScript, or no usable PostScript section.
#define ZYT_SIBLING_NO_MEMORY 27      ///< Memory ran out.
/** @} */

#endif /* ZYT_SIBLING_H */
