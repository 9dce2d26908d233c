// The verifier functions of the signature table: they decide what signature
// bytes alone cannot. Each returns 1 for a match and 0 otherwise.
#ifndef FILETYPE_VERIFIERS_H
#define FILETYPE_VERIFIERS_H

#include <stddef.h>
#include "filetype/signatures.h"

// Verifiers read at most this much of the head of a document.
enum { FILESIG_HEAD_SIZE = 8191 };

// OOXML: the member "[Content_Types].xml" contains pattern.
int FileSig_VerifyOoxml(const ByteSource* source, Logger* logger, ZipFile** cache, const char* pattern);
int FileSig_VerifyDocx(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyXlsx(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyPptx(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyDotx(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyXltx(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyPotx(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyPpsx(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);

// OpenDocument and OpenOffice 1.0: the member "mimetype" contains the type.
int FileSig_VerifyOdt(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyOds(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyOdp(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifySxw(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifySxc(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifySxi(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);

// The head (first 8191 bytes, up to its first NUL) contains text.
int FileSig_FindInHead(const ByteSource* source, const char* text);
int FileSig_VerifyUofText(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyUofPresentation(const SignatureRecord* row, const ByteSource* source, Logger* logger,
                                  ZipFile** cache);
int FileSig_VerifyUofSpreadsheet(const SignatureRecord* row, const ByteSource* source, Logger* logger,
                                 ZipFile** cache);
int FileSig_VerifyFlatOdt(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyFlatOds(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyFlatOdp(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);

// Markup and plain text, judged from the head.
int FileSig_VerifyHtml(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyXhtml(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyAscii(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyWin1252(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyUtf8(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);

// Portable executables by machine: 0x014C (32-bit) and 0x8664 (64-bit).
int FileSig_VerifyPe32(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyPe64(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);

#endif
