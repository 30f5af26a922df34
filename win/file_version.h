// The version stamped into an executable, read without running it.
//
// The build puts the version text into an ELF note of the program (owner "Fenwix", type 1, the
// text with its NUL as the description), in a loadable segment so that it survives stripping.
// `FileVersionText` finds it through the program headers of a 64-bit little-endian ELF file.
//
// Threads: any.
#pragma once

#include <string>

namespace win {

inline constexpr const char* VersionNoteOwner = "Fenwix";
inline constexpr unsigned VersionNoteType = 1;

// The stamped text, e.g. "2.0.40"; false when the file cannot be read, is not such an ELF file or
// carries no version note.
bool FileVersionText(const std::string& exe, std::string* out);

}  // namespace win

// Stamps `version` (a string literal) into the executable that this is compiled into; use once,
// at namespace scope, in a file of the program itself (not of a library, whose unused objects
// the linker leaves out).
#define FENWIX_STAMP_VERSION(version)                                 \
  __asm__(".pushsection .note.fenwix.version,\"a\",@note\n"           \
          ".balign 4\n"                                               \
          ".long 2f - 1f\n"                                           \
          ".long 4f - 3f\n"                                           \
          ".long 1\n"                                                 \
          "1: .asciz \"Fenwix\"\n"                                    \
          "2: .balign 4\n"                                            \
          "3: .asciz \"" version "\"\n"                               \
          "4: .balign 4\n"                                            \
          ".popsection\n")
