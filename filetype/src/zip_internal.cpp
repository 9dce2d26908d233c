/*
 * Keeps per-handle state in a ZipFileInternal record made on first use. That record holds entry
 * texts packed into shared blocks, plus each member looked up by cachedMember with its state and
 * inflated text. Lookups go through findEntry, so a missing member costs no ZipFile_ReadItem call.
 * releaseInternal frees all of it together.
 */
#include "zip_internal.h"

#include <cstdlib>
#include <new>

#include "baselib/memory.h"
#include "baselib/strings.h"

namespace filetype {

namespace {

constexpr size_t kTextBlockSize = 64 * 1024;

}  // namespace

ZipFileInternal* internalOf(ZipFile* zip) {
  if (zip->internal == nullptr) zip->internal = new (std::nothrow) ZipFileInternal;
  return zip->internal;
}

// A bump allocator: when the current block lacks room, a new block of the larger of size and 64
// KiB starts, and the old block's tail goes unused. Example: with 65,000 of 65,536 bytes used, a
// request of 1,000 starts a new block; a request of 100,000 gets a block of exactly that size.
// Text is freed only with the handle.
char* keepText(ZipFile* zip, size_t size) {
  ZipFileInternal* in = internalOf(zip);
  if (in == nullptr) return nullptr;
  if (in->textBlocks.empty() || size > in->blockSize - in->blockUsed) {
    const size_t blockSize = size > kTextBlockSize ? size : kTextBlockSize;
    char* block = static_cast<char*>(malloc(blockSize));
    if (block == nullptr) return nullptr;
    in->textBlocks.push_back(block);
    in->blockUsed = 0;
    in->blockSize = blockSize;
  }
  char* text = in->textBlocks.back() + in->blockUsed;
  in->blockUsed += size;
  return text;
}

// Earlier answers are searched linearly without regard to case, and the first caller's spelling is
// stored. When out of memory, the result is Unreadable with first set, because nothing can record
// it.
MemberText cachedMember(ZipFile* zip, const char* name) {
  ZipFileInternal* in = internalOf(zip);
  if (in == nullptr) return {MemberState::Unreadable, nullptr, 0, true};
  for (const ZipFileInternal::Member& m : in->members)
    if (KvoStrNoCaseEquals(m.name.c_str(), name)) return {m.state, m.text, m.length, false};

  ZipFileInternal::Member member{name, MemberState::Missing, nullptr, 0};
  if (findEntry(zip, name, nullptr)) {
    member.length = ZipFile_ReadItem(zip, name, &member.text);
    // An empty member counts as Unreadable, so a Read member always has text.
    member.state = member.length > 0 && member.text != nullptr ? MemberState::Read : MemberState::Unreadable;
    if (member.state != MemberState::Read) {
      KvoMemFree(member.text);
      member.text = nullptr;
      member.length = 0;
    }
  }
  in->members.push_back(member);
  return {member.state, member.text, member.length, true};
}

// Resetting zip->internal makes a second call do nothing.
void releaseInternal(ZipFile* zip) {
  ZipFileInternal* in = zip->internal;
  if (in == nullptr) return;
  for (ZipFileInternal::Member& m : in->members) KvoMemFree(m.text);
  for (char* block : in->textBlocks) free(block);
  free(in->directory);
  delete in;
  zip->internal = nullptr;
}

}  // namespace filetype
