/*
 * Appends each entry to one string as a 512-byte header followed by its data, padded to a full
 * block. Calls chain, and finish closes the archive with two zero blocks, which unfinished leaves
 * out to imitate a cut-off file. Names and link targets are written unchecked.
 */
#pragma once
// Builds small tar archives in memory, including entries no honest archiver writes.
#include <cstdio>
#include <cstring>
#include <string>

namespace qc::diagnostics::testing {

class TarBuilder {
 public:
  TarBuilder& file(const std::string& name, const std::string& data, unsigned mode = 0644) {
    return entry(name, '0', data, mode);
  }
  TarBuilder& folder(const std::string& name) { return entry(name, '5', "", 0755); }
  TarBuilder& symlink(const std::string& name, const std::string& target) { return entry(name, '2', "", 0777, target); }
  // A GNU long-name record for the next entry.
  TarBuilder& long_name(const std::string& name) { return entry("././@LongLink", 'L', name + '\0', 0644); }

  std::string finish() const { return out_ + std::string(1024, '\0'); }
  std::string unfinished() const { return out_; }

  TarBuilder& entry(const std::string& name, char type, const std::string& data, unsigned mode,
                    const std::string& link = {}) {
    char h[512] = {};
    // Takes at most 100 bytes, without a terminator when the name fills the field; a longer name
    // needs a long_name record before the entry.
    std::strncpy(h, name.c_str(), 100);
    std::snprintf(h + 100, 8, "%07o", mode);
    std::snprintf(h + 108, 8, "%07o", 0u);
    std::snprintf(h + 116, 8, "%07o", 0u);
    // Eleven octal digits and a terminator: 2000 bytes become 00000003720.
    std::snprintf(h + 124, 12, "%011lo", static_cast<unsigned long>(data.size()));
    std::snprintf(h + 136, 12, "%011o", 0u);
    h[156] = type;
    std::strncpy(h + 157, link.c_str(), 100);
    // The literal is split so that the zeros after \0 are not read as part of the octal escape.
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    // The checksum counts its own field as blanks, so this comes after the other fields are filled
    // and before the sum.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    out_.append(h, 512);
    out_ += data;
    // Three bytes of data get 509 of padding; the outer remainder keeps empty data or a full block
    // from gaining another 512.
    out_.append((512 - data.size() % 512) % 512, '\0');
    return *this;
  }

 private:
  std::string out_;
};

}  // namespace qc::diagnostics::testing
