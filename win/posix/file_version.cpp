// Reading the version note from an ELF executable's program headers.
#include "win/file_version.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace win {

namespace {

constexpr size_t maxNoteBytes = 1 << 16;  // version notes are tiny; a huge one is not ours

bool readAt(std::ifstream& in, uint64_t offset, void* buf, size_t n) {
  // A read that ran past the end leaves the stream failed, and later seeks would fail with it.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(in.read(static_cast<char*>(buf), static_cast<std::streamsize>(n)));
}

// Rounds up to a multiple of 4, the padding of note fields: 5 becomes 8, and 8 stays 8.
size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// The description of the version note in one PT_NOTE segment's bytes, if there.
bool versionIn(const std::vector<char>& notes, std::string* out) {
  size_t at = 0;
  while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
    Elf64_Nhdr h;
    std::memcpy(&h, notes.data() + at, sizeof h);
    size_t name = at + sizeof h;
    size_t desc = name + align4(h.n_namesz);
    size_t next = desc + align4(h.n_descsz);
    // Both ends are checked before any name or description byte is read. The last test makes sure
    // that the loop moves forward.
    if (desc > notes.size() || next > notes.size() || next <= at) return false;
    // The stored name size counts its terminating NUL, hence the plus one.
    bool ours = h.n_type == VersionNoteType && h.n_namesz == std::strlen(VersionNoteOwner) + 1 &&
                std::memcmp(notes.data() + name, VersionNoteOwner, h.n_namesz) == 0;
    if (ours && h.n_descsz > 0) {
      std::string text(notes.data() + desc, h.n_descsz);
      // Cuts the text at its first NUL, so a terminator counted in the description is not
      // returned.
      text.resize(std::strlen(text.c_str()));
      *out = text;
      return true;
    }
    at = next;
  }
  return false;
}

}  // namespace

bool FileVersionText(const std::string& exe, std::string* out) {
  std::ifstream in(exe, std::ios::binary);
  if (!in) return false;
  Elf64_Ehdr eh;
  if (!readAt(in, 0, &eh, sizeof eh)) return false;
  // The structures are read as raw bytes, so only 64-bit little-endian files whose program headers
  // have exactly this size are accepted.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_phentsize != sizeof(Elf64_Phdr))
    return false;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    if (!readAt(in, eh.e_phoff + uint64_t{i} * sizeof ph, &ph, sizeof ph)) return false;
    if (ph.p_type != PT_NOTE || ph.p_filesz == 0 || ph.p_filesz > maxNoteBytes) continue;
    std::vector<char> notes(ph.p_filesz);
    // An unreadable segment is skipped, while an unreadable header above ends the search.
    if (!readAt(in, ph.p_offset, notes.data(), notes.size())) continue;
    if (versionIn(notes, out)) return true;
  }
  return false;
}

}  // namespace win
