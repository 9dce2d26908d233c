// The verifier functions of the signature table: they decide what signature
// bytes alone cannot. Each returns 1 for a match and 0 otherwise.
#ifndef FILETYPE_VERIFIERS_H
#define FILETYPE_VERIFIERS_H

#include <stddef.h>
#include "filetype/signatures.h"

// Verifiers read at most this much of the head of a document.
enum { FILESIG_HEAD_SIZE = 8191 };

// An OOXML package: the first header an office suite writes
// (50 4B 03 04 14 00 06 00), or a member "[Content_Types].xml".
int FileSig_VerifyOoxmlPackage(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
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

// OLE2 compound files by the streams under their root: "WordDocument";
// "Workbook" or "Book"; "PowerPoint Document". When the directory cannot be
// read, the first sector decides as before: a row with signature bytes has
// matched them, the Word and Excel rows without compare the start of a Word
// FIB (EC A5 C1 00) or of an Excel BOF record at offset 512.
int FileSig_VerifyOleWord(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyOleExcel(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyOlePowerPoint(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
// 1 when the directory of an OLE2 compound file can be read (the root
// storage first), else 0: where it cannot, the rows above decided on the
// first sector alone.
int FileSig_OleDirectoryReadable(const ByteSource* source);

// A gzip file whose data begins with a tar header ("ustar" at offset 257),
// found by inflating at most the first FILESIG_GZIP_INPUT_LIMIT bytes.
enum { FILESIG_GZIP_INPUT_LIMIT = 65536 };
int FileSig_VerifyTarInGzip(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);

// A JPEG stream: after FF D8 FF, a marker that may follow the start of an
// image (APPn, DQT, DHT, SOFn, DRI, COM) and a segment length of at least 2.
int FileSig_VerifyJpeg(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);

// The head (first 8191 bytes, up to its first NUL) contains text.
int FileSig_FindInHead(const ByteSource* source, const char* text);
int FileSig_VerifyUofText(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyUofPresentation(const SignatureRecord* row, const ByteSource* source, Logger* logger,
                                  ZipFile** cache);
int FileSig_VerifyUofSpreadsheet(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyFlatOdt(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyFlatOds(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyFlatOdp(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);

// Markup and plain text, judged from the head. No text holds a NUL byte
// or control bytes other than BEL, BS, TAB, LF, VT, FF, CR and ESC.
int FileSig_VerifyHtml(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyXhtml(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyAscii(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyWin1252(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyUtf8(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);

// Portable executables by machine: 0x014C (32-bit) and 0x8664 (64-bit).
int FileSig_VerifyPe32(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);
int FileSig_VerifyPe64(const SignatureRecord* row, const ByteSource* source, Logger* logger, ZipFile** cache);

#endif
