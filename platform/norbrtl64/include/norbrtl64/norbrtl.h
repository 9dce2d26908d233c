// Client runtime of the database server (libnorbrtl64.so): stores, designs,
// records with parts, field items, text bodies, blobs, searches, indexing,
// session information and messages. Stores are SQLite files under
// <data area>/norbrtl/.
//
// Conventions of every call:
// - The result is a status: odd is success, even is failure (see VYK_*).
//   VykRetCode gives the status of the calling thread's last call; VykRetCode
//   and VykMessage leave it as it was, so a caller can ask for its text
//   (except VykMessage(-1, ...), which makes it VYK_ERR_REPORTED).
// - Text outputs take a buffer and an in/out length: in, the buffer's size in
//   bytes; out, the bytes written without the terminating NUL. A text longer
//   than the buffer is cut to size-1 bytes and the status is VYK_TRUNCATED.
// - Handles are pointer-sized; a stale or foreign handle gives
//   VYK_ERR_HANDLE, never a crash.
// - Record names, field names and store names are texts; store and field
//   names compare without regard to ASCII case, record names exactly.
#ifndef NORBRTL64_NORBRTL_H
#define NORBRTL64_NORBRTL_H

#include <stdint.h>
#include "baselib/export.h"

// The rule of every status above: odd is success, even is failure.
static inline int odd(int status) {
  return (status & 1) != 0;
}

typedef void* VykRecord;  // record control
typedef void* VykCursor;  // cursor on (record, part, field, item)
typedef void* VykDesign;  // read-only snapshot of a store's design
typedef void* VykField;   // one field of a design snapshot

// Success statuses.
#define VYK_OK 1
#define VYK_NOTHING_TO_DO 3
#define VYK_TRUNCATED 5  // the text was cut to the caller's buffer
// Answers of VykCheckRecordName (even: neither is a success of the call).
#define VYK_NAME_EXISTS 7074
#define VYK_NAME_FREE 2882
// Failures.
#define VYK_ERR_ARGUMENT 34
#define VYK_ERR_NOT_LOGGED_IN 36
#define VYK_ERR_LOGIN 38
#define VYK_ERR_NO_DATA_AREA 40
#define VYK_ERR_STORE_NAME 42
#define VYK_ERR_NO_STORE 44
#define VYK_ERR_STORE_EXISTS 46
#define VYK_ERR_STORE_IO 48
#define VYK_ERR_NO_FIELD 50
#define VYK_ERR_FIELD_TYPE 52
#define VYK_ERR_NO_RECORD 54
#define VYK_ERR_MODE 56
#define VYK_ERR_NO_PART 58
#define VYK_ERR_HANDLE 60
#define VYK_ERR_NOT_BOUND 62
#define VYK_ERR_CHARSET 64
#define VYK_ERR_BUFFER 66
#define VYK_ERR_SYNTAX 68
#define VYK_ERR_NO_SET 70
#define VYK_ERR_NO_HIT 72
#define VYK_ERR_RECORD_GONE 74
#define VYK_ERR_NO_MEMORY 76
#define VYK_ERR_DESIGN 78
#define VYK_ERR_INFO_ITEM 80
#define VYK_ERR_NO_CURRENT 82
#define VYK_ERR_ACCOUNT_EXISTS 84
#define VYK_ERR_NO_NAME 86
#define VYK_ERR_BLOCK 88
#define VYK_ERR_NO_SYMBOL 90
#define VYK_ERR_TOO_LARGE 92
#define VYK_ERR_NO_STORE_OPEN 94
#define VYK_ERR_NO_MESSAGE 96
#define VYK_ERR_NO_ITEM 98
#define VYK_ERR_REPORTED 100        // the caller sent an error to the client
#define VYK_ERR_RECORD_CHANGED 102  // another writer changed the record since it was loaded
#define VYK_ERR_STORE_FORMAT 104    // the store file has a format this runtime does not know
// Returned by the server extension itself for a field of another type; the
// runtime only gives its text.
#define VYK_FIELD_OTHER_TYPE 6850

// Field types. Every type holds numbered items; a TEXT field also holds a
// text body, a STRING field a binary large object.
#define VYK_TYPE_TEXT 1
#define VYK_TYPE_ITEMS 2     // general items of any length
#define VYK_TYPE_PROPERTY 3  // target of a property map
#define VYK_TYPE_WORD 9      // short values
#define VYK_TYPE_NUMBER 10
#define VYK_TYPE_DATE 11
#define VYK_TYPE_TIME 12
#define VYK_TYPE_STRING 14
// Field flag bits.
#define VYK_FLAG_PARTS 0x04     // the field lives in record parts
#define VYK_FLAG_ORIGINAL 0x20  // original layout
// Field properties (VykGetFieldProperty).
#define VYK_FIELD_PROP_TYPE 1
#define VYK_FIELD_PROP_NUMBER 2
#define VYK_FIELD_PROP_FLAGS 4
#define VYK_FIELD_PROP_INDEXED 17  // 1: item values are searchable
// Base properties (VykGetBaseProperty). Numbers a design file sets
// ("Property<n>=") are kept as given; 28 marks a registry-compatible store.
#define VYK_BASE_PROP_FIELDS 1      // number of fields
#define VYK_BASE_PROP_NAME_FIELD 3  // number of the record-name field
#define VYK_BASE_PROP_COMPATIBLE 28

// Record control modes.
#define VYK_MODE_READ 1
#define VYK_MODE_UPDATE 3  // update a loaded record or create a new one
#define VYK_MODE_DELETE 6
#define VYK_MODE_MOVE 10  // a put writes a copy under a new number

// Session character sets.
#define VYK_CHARSET_LATIN1 1  // ISO-8859-1
#define VYK_CHARSET_UTF8 16
#define VYK_CHARSET_CP1252 17  // WINDOWS-1252

// ---- session ----------------------------------------------------------
// Logs in with an account of the stand-in (norbadmin adduser). options is
// not used; cacheKiB is the page cache of each store the session opens
// (0: SQLite's default). A second login replaces the first.
KVO_API int VykStartOrvo(const char* user, const char* password, int options, int cacheKiB);
// Logs out: search sets and open stores of the session go; options unused.
KVO_API int VykStopOrvo(int options);
// Version text of the runtime.
KVO_API int VykVersion(char* buffer, int* length);
// Session information: item 1 the user name (buffer); 2 the date format
// (value: code 1 to 17, buffer: the two separator characters); 10 the
// character set (value: its id, buffer: its iconv name). The value comes
// through the third argument; buffer (bufferSize bytes, always terminated)
// may be null when only the value is wanted.
KVO_API int VykSessionInfo(int item, char* buffer, int* value, int bufferSize);
// The local word of a 16-character symbol (a word padded with blanks):
// command words (OPN FIN DEL SXX RXX WHR ANR ORX) and month names (JAN to
// DEC). The stand-in speaks English: the word comes back without its
// blanks. symbol and buffer may be the same memory.
KVO_API int VykShellSymbol(const char* symbol, char* buffer, int* length);
// status >= 0: its text into buffer. status -1: sends the text (length
// bytes, -1: up to the NUL) to the client as an error, and the thread's
// last status becomes VYK_ERR_REPORTED, so that a routine reporting its
// failure this way fails through VykRetCode; -2 sends it as information.
// Unknown status: VYK_ERR_NO_MESSAGE and an empty text.
KVO_API int VykMessage(int status, char* buffer, int* length);
// Status of the calling thread's last call.
KVO_API int VykRetCode(void);
// Converts between session character sets (ids above). Characters the
// target lacks, and invalid input bytes, become "?". outLength: in, the
// output's size; out, the bytes written (a NUL follows when there is room).
KVO_API int VykChsetConvert(int toSet, int fromSet, char* out, int* outLength, const char* in, int inLength);

// ---- calling context (set by the program that plays the server) -------
// The mode of the server's current call: 1 work to do, 3 nothing to do.
// The four arguments are the server's own and are passed through unread.
KVO_API int VykBaffitMode(void* a, void* b, void* c, void* d);
// The current item: its store name (buffer), record control, record number,
// selected record part, field number, item index and the call's mode.
KVO_API int VykCurrentItem(char* store, int* storeLength, VykRecord* record, int* recordNumber, int* part, int* field,
                           int* index, int* mode);

// ---- commands and searches ---------------------------------------------
// Runs one command line: "OPN <store>", "FIN <field>=<term> {ANR
// <field>=<term>}", "DEL SXX=<n>" (0: every set), "DEL RXX WHR SXX=<n>".
// A term is a word (exact match, ASCII case folded), "quoted text" ("" for
// one ") or either after & (prefix match). result: FIN the new set number,
// DEL RXX the records deleted, DEL SXX the sets dropped, OPN 0.
KVO_API int VykExecuteCcl(const char* line, int* result);
// set 0: the last search. item 1: set number; 2: hit count.
KVO_API int VykSearchInfo(int set, int item, long long* value);
// The last search: set number, hit count, number of terms, records of the
// store when it ran.
KVO_API int VykSearchResult(int* set, long long* hits, int* terms, long long* storeRecords);
// Indexes now every record of the store changed since the last run (the
// mode is the caller's; every mode does this).
KVO_API int VykIndex(const char* store, int mode);

// Subfield 1 of a few head fields (1 to 16 field numbers) of every record of
// the store, read in one pass: the callback gets, per record holding any of
// them, in record order, the record number and the values in the order of
// fields (NUL-terminated; null with length 0 where the record lacks one). A
// non-zero return ends the walk. Each record is read whole as it stands; a
// concurrent writer's change may or may not be seen. The values are read
// before the first call, so the callback may make runtime calls.
typedef int (*VykHeadFieldsCallback)(void* user, int record, const char* const* values, const int* lengths);
KVO_API int VykReadHeadFields(const char* store, const int* fields, int count, VykHeadFieldsCallback callback,
                              void* user);
// As VykReadHeadFields, for only the records whose subfield 1 of the head
// field keyField holds exactly the keyLength bytes of key. Its cost grows with
// those records, not with the store: the first such read of a field gives
// the store an index of that field (a store that cannot be written is read
// whole instead).
KVO_API int VykReadHeadFieldsWhere(const char* store, int keyField, const char* key, int keyLength, const int* fields,
                                   int count, VykHeadFieldsCallback callback, void* user);
// Records a background indexing request (kind and text are kept) and
// returns at once; a thread of the runtime then indexes the store, so its
// changed records become searchable shortly after. Requests left by a
// process that ended are carried out when a session next opens the store.
KVO_API int VykBatchLoadIndex(int kind, const char* store, const char* text);

// ---- designs -------------------------------------------------------------
// mode 1 (read) only.
KVO_API int VykGetBaseDesign(const char* store, int mode, VykDesign* design);
KVO_API int VykCloseBaseDesign(VykDesign* design);
KVO_API int VykGetBaseProperty(VykDesign design, int property, int* value);
KVO_API int VykGetBaseField(VykDesign design, const char* name, VykField* field);
KVO_API int VykCloseBaseField(VykField* field);
KVO_API int VykGetFieldProperty(VykField field, int property, int* value);
// item 1: the store's name (buffer); 2: record count (value); 3: name of the
// record-name field (buffer, value: its number); 4: field count (value).
KVO_API int VykBaseInfo(const char* store, int item, char* buffer, int* length, int* value);

// ---- record controls ------------------------------------------------------
KVO_API int VykCreateRecordControl(VykRecord* record);
// Frees the control and sets *record to null; its cursors turn invalid.
KVO_API int VykDeleteRecordControl(VykRecord* record);
// Binds the control to a store in a mode. Binding to the store it already
// holds keeps the record and changes only the mode; another store empties it.
KVO_API int VykSetBase(VykRecord record, const char* store, int mode);
// VYK_NAME_EXISTS with the record's number, or VYK_NAME_FREE. In mode 3 a
// free name makes the control a new, empty record of that name (written to
// the record-name field); in mode 10 it becomes the name of the copy.
KVO_API int VykCheckRecordName(VykRecord record, const char* name, int* recordNumber);
// Loading reads a record's small values; values of 1 KiB and more are read
// when a call asks for them (and only the part asked). Such a read gives
// VYK_ERR_RECORD_CHANGED when another writer has replaced the value since.
KVO_API int VykGetRecordInBase(VykRecord record, int recordNumber);
// Loads hit number hit (from 1) of a search set; an unbound control is bound
// to the set's store in mode 1. A record deleted since the search fails.
KVO_API int VykGetRecordInSearchRis(VykRecord record, int set, int hit, int* recordNumber, long long* hitCount);
// Mode 6: deletes the loaded record from its store.
KVO_API int VykDeleteRecordInBase(VykRecord record);
// item 1: record number (value, 0 for a new record); 2: store name (buffer);
// 3: record name (buffer); 4: mode (value); 5: part count (value).
KVO_API int VykRecordInfo(VykRecord record, int item, char* buffer, int* length, int* value);
// Writes the record in one transaction. Mode 3: creates it (named by its
// record-name field, else by VykCheckRecordName) or updates it, writing only
// the fields changed since the load; when another writer (another control
// or process) has put or deleted the record since this control loaded it,
// nothing is written and the status is VYK_ERR_RECORD_CHANGED (or
// VYK_ERR_NO_RECORD): load it again and redo the change. Mode 10:
// writes a copy under a new number named by its record-name field and
// leaves the original; the control then holds the copy. A taken name gives
// VYK_NAME_EXISTS.
KVO_API int VykPutRecord(VykRecord record);
KVO_API int VykPartCount(VykRecord record, int* count);
// option 1: deletes the part that VykSetRecordPart selected; later parts move
// down by one and the head is selected again.
KVO_API int VykDeleteRecordPart(VykRecord record, int option);

// ---- fields and cursors ---------------------------------------------------
// By name, or, when name is null or empty, by *number. Gives number, type
// and flag bits.
KVO_API int VykCheckField(VykRecord record, const char* name, int* number, int* type, int* flags);
// Selects record part n (1 and up), or opens a new part at the end (0), for
// the cursors set afterwards; a cursor in *cursor moves to it as well
// (cursor may be null). Fields without VYK_FLAG_PARTS always address the
// head; with it, the selected part (the head until one is selected).
KVO_API int VykSetRecordPart(VykCursor* cursor, VykRecord record, int part);
// Creates (*cursor null) or moves a cursor to field, item index first when
// it is not 0, else second; index 0 means the whole field. A negative field
// number marks re-extraction: the first VykPutFieldInfo through the cursor
// replaces the text body, later ones append.
KVO_API int VykSetCursor(VykCursor* cursor, VykRecord record, int field, int first, int second);
// item 1: field number (signed, as set); 2: item index; 3: record part;
// 4: field type.
KVO_API int VykCursorInfo(VykCursor cursor, int item, int* value);
KVO_API int VykDeleteCursor(VykCursor* cursor);

// ---- values ----------------------------------------------------------------
// item 1: length of the addressed item (index 0: of the text body for TEXT,
// of the blob for STRING, else of item 1); 2: number of items.
KVO_API int VykFieldInfo(VykCursor cursor, int item, int* value);
// First line of the addressed item (index 0: item 1), at most maxBytes bytes,
// without its line end, NUL-terminated (buffer: maxBytes+1 bytes). Returns
// 1 with a line, 0 when the item is missing or empty, or an even status.
KVO_API int VykGetLine(VykCursor cursor, char* buffer, int* length, int maxBytes);
// The addressed item (index 0: item 1) into buffer (in/out length).
KVO_API int VykGetItem(VykCursor cursor, char* buffer, int* length);
KVO_API int VykItemCount(VykCursor cursor, int* count);
// Inserts before item index (index 0: appends); an index past the end pads
// with empty items.
KVO_API int VykInsertItem(VykCursor cursor, const char* value, int length);
// Replaces item index, padding with empty items past the end; index 0
// makes value the field's only item.
KVO_API int VykReplaceItem(VykCursor cursor, const char* value, int length);
// Deletes item index; index 0 clears the field (items, text body, blob).
KVO_API int VykDeleteItem(VykCursor cursor);
// Appends length bytes to the text body of a TEXT field.
KVO_API int VykPutFieldInfo(VykCursor cursor, int length, const char* text);
// The text body of a TEXT field with the hits of the session's query terms
// (whole words, ASCII case folded): *hits gets one block holding hitCount
// int32 pairs (1-based byte position, length) followed by the text with a
// NUL, and *text points into it. Free the block once: VykDeallocate(*hits).
KVO_API int VykGetFieldInfo(VykCursor cursor, char** text, int* textLength, int32_t** hits, int* hitCount);
KVO_API int VykDeallocate(void* block);

// ---- blob of a STRING field ------------------------------------------------
KVO_API int VykPutBlobBlock(VykCursor cursor, int length, const void* data);
// Block number (from 1) in blocks of blockSize bytes into buffer (blockSize
// bytes); length gets the bytes of the block. A block at or past the end
// gives VYK_ERR_BLOCK. A blob stored apart stays open on the cursor from its
// first block read to its last (or the cursor's deletion), so that a read
// of all its blocks goes through it once; it reads the value as it was
// when the read began, whatever another writer puts meanwhile.
KVO_API int VykGetBlobBlock(VykCursor cursor, int number, int blockSize, void* buffer, int* length);
KVO_API int VykGetBlobSize(VykCursor cursor, int* size);

#endif
