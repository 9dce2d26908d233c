// The argument and result record the database server hands to the routines
// of its extension library: one record per call, owned by the server.
// Natural alignment of a 64-bit process; the extension checks the layout.
#ifndef NORBRTL64_FILTERDATA_H
#define NORBRTL64_FILTERDATA_H

#include <stdint.h>

// vyk_flags
#define FD_NO_BLOB 0x10  // do not store the document into the record's blob

// vyk_options
#define FD_PATH 0x1      // vyk_data: a path of vyk_data_length bytes (no NUL needed)
#define FD_FILE 0x2      // vyk_data: an open FILE* positioned at the document
#define FD_MEMORY 0x4    // vyk_data: a block of vyk_data_length bytes; null: the record's blob
#define FD_ARCHIVE 0x20  // vyk_data: the archive handed back by HTML conversion

typedef struct FilterData {
  void* vyk_record;       // record control of the current record
  void* vyk_blob_cursor;  // cursor on the record's STRING field
  void* vyk_aux_handle;   // passed through
  char vyk_name1[32];     // passed through, at most 31 characters
  char vyk_name2[32];
  void* vyk_data;  // the document in the form vyk_options names
  int32_t vyk_data_length;
  char* vyk_arguments;  // lines of KEY=value, each ended by a line feed
  int32_t vyk_arguments_length;
  int32_t vyk_flags;
  int32_t vyk_options;
  int32_t vyk_spare;   // passed through
  int32_t vyk_result;  // 1: success
  char vyk_message[256];
} FilterData;

// Every routine but qel_metacopy takes one FilterData.
typedef int (*FilterRoutine)(FilterData* data);
// qel_metacopy: the four arguments of the server's own call.
typedef int (*MetaCopyRoutine)(void* a, void* b, void* c, void* d);

#endif
