/*
 * Caches, per handle, each member the verifiers ask for, in a ZipMemberCache hung on zip->members.
 * The cache is created with plain new on the first lookup. Existence is checked against the
 * handle's entries array before any ZipFile_ReadItem call. Every answer is stored, missing ones
 * included, and releaseMembers frees the texts and the record.
 */
#include "zip_members.h"

#include <string>
#include <vector>

#include "baselib/memory.h"
#include "baselib/strings.h"

// One record per handle. It lives from the first cachedMember call until releaseMembers.
struct ZipMemberCache {
  struct Member {
    std::string name;
    filetype::MemberState state;
    char* text;
    int64_t length;
  };
  std::vector<Member> members;
};

namespace filetype {

namespace {

// Scans entries up to totalEntries, skipping entries with a null name.
bool hasEntry(const ZipFile* zip, const char* name) {
  for (uint32_t i = 0; i < zip->totalEntries; ++i)
    if (zip->entries[i].name != nullptr && KvoStrNoCaseEquals(zip->entries[i].name, name)) return true;
  return false;
}

}  // namespace

MemberText cachedMember(ZipFile* zip, const char* name) {
  if (zip->members == nullptr) zip->members = new ZipMemberCache;
  for (const ZipMemberCache::Member& m : zip->members->members)
    if (KvoStrNoCaseEquals(m.name.c_str(), name)) return {m.state, m.text, m.length, false};

  ZipMemberCache::Member member{name, MemberState::Missing, nullptr, 0};
  if (hasEntry(zip, name)) {
    member.length = ZipFile_ReadItem(zip, name, &member.text);
    // Zero length or null text makes a member Unreadable. Its buffer is then freed, so only Read
    // members own text.
    member.state = member.length > 0 && member.text != nullptr ? MemberState::Read : MemberState::Unreadable;
    if (member.state != MemberState::Read) {
      KvoMemFree(member.text);
      member.text = nullptr;
      member.length = 0;
    }
  }
  zip->members->members.push_back(member);
  return {member.state, member.text, member.length, true};
}

// Frees each text with KvoMemFree, then the record. Setting the pointer to null afterwards makes
// repeat calls harmless.
void releaseMembers(ZipFile* zip) {
  if (zip->members == nullptr) return;
  for (ZipMemberCache::Member& m : zip->members->members) KvoMemFree(m.text);
  delete zip->members;
  zip->members = nullptr;
}

}  // namespace filetype
