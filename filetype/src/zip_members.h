// Members of an opened archive that the verifiers read, kept with the
// handle: the rows of one evaluation share the cached archive, so each
// member is found and inflated once however many rows ask for it.
#ifndef FILETYPE_SRC_ZIP_MEMBERS_H
#define FILETYPE_SRC_ZIP_MEMBERS_H

#include <cstdint>

#include "filetype/zipfile.h"

namespace filetype {

enum class MemberState { Missing, Unreadable, Read };

struct MemberText {
  MemberState state;
  const char* text;  // NUL-terminated; owned by the handle; null unless Read
  int64_t length;
  bool first;        // this call looked the member up; later calls get the same answer
};

// The member named (without regard to case). A missing member is not looked
// up through ZipFile_ReadItem, so it logs nothing.
MemberText cachedMember(ZipFile* zip, const char* name);

// Frees what cachedMember kept; called by ZipFile_Close.
void releaseMembers(ZipFile* zip);

}  // namespace filetype

#endif
