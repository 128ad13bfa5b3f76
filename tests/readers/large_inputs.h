#pragma once
// Large manuscripts made by code, the same bytes on every run: a screenplay that uses every mark a
// paragraph can carry and a Scrivener bundle whose binder and documents hold every kind of text
// the answers must escape. The golden answer test and the benchmarks both read them.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "readers/scriv_fixture.h"

namespace qc::readers::testing {

// Texts that stress the JSON writer: quotes, backslashes, every escape form, DEL, line and
// paragraph separators, text outside the Basic Multilingual Plane. All are written in XML as
// character data or references.
inline const std::vector<std::string>& tricky_xml_texts() {
  static const std::vector<std::string> texts = {
      "plain words",
      "a &quot;quoted&quot; line &amp; an &apos;aside&apos;",
      "back\\slash and /slash/",
      "tab&#9;line&#10;return&#13;",
      "caf\xC3\xA9 \xE2\x80\x9Cna\xC3\xAFve\xE2\x80\x9D",
      "del\x7F"
      "end",
      "sep\xE2\x80\xA8"
      "ara\xE2\x80\xA9"
      "tors",
      "emoji \xF0\x9F\x98\x80 and &#x1F600;",
      "&lt;tag&gt; &nbsp; &#65;",
      "",
      "   spaces kept   ",
  };
  return texts;
}

inline std::string generated_screenplay(std::size_t target_bytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto roll = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto& texts = tricky_xml_texts();
  auto text_of = [&] { return texts[static_cast<std::size_t>(roll(static_cast<int>(texts.size())))]; };
  static const char* types[] = {"Scene Heading",  "Action", "Character", "Dialogue", "Parenthetical",
                                "Transition",     "Shot",   "General",   "",         "scene heading",
                                "Odd &amp; \"q\""};
  std::string s =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
      "<FinalDraft DocumentType=\"Script\" Template=\"No\" Version=\"5\">\n<Content>\n";
  std::size_t n = 0;
  auto paragraph = [&](bool heading) {
    ++n;
    s += "<Paragraph";
    const int marks = roll(64);
    if (heading || marks & 1) s += " Number=\"" + std::to_string(n) + (marks & 32 ? "&amp;b" : "") + "\"";
    if (marks & 2) s += " id=\"" + std::to_string(rng()) + "\"";
    if (marks & 4) s += " RevisionID=\"" + std::to_string(roll(4)) + "\"";
    if (marks & 8) s += std::string(" StartsNewPage=\"") + (marks & 16 ? "Yes" : "0") + "\"";
    s +=
        std::string(" Type=\"") + (heading ? "Scene Heading" : types[roll(static_cast<int>(std::size(types)))]) + "\">";
    const int runs = roll(3);
    for (int r = 0; r <= runs; ++r) {
      s += roll(6) == 0 ? "<Text Revised=\"Yes\" Style=\"Bold\">" : "<Text Font=\"Courier Final Draft\">";
      s += text_of();
      s += "</Text>";
    }
    if (roll(10) == 0) {
      s += "<ScriptNote><Paragraph><Text>" + text_of() + "</Text></Paragraph><Paragraph><Text>" + text_of() +
           "</Text></Paragraph></ScriptNote>";
    }
    if (roll(12) == 0) s += "<ScriptNote/><ScriptNote></ScriptNote>";
    s += "</Paragraph>\n";
  };
  while (s.size() < target_bytes) {
    paragraph(roll(16) == 0);
    if (roll(40) == 0) {
      s += "<Paragraph><DualDialogue>";
      paragraph(false);
      paragraph(false);
      s += "</DualDialogue></Paragraph>\n";
    }
  }
  s += "</Content>\n<TitlePage><Content><Paragraph><Text></Text></Paragraph><Paragraph><Text>" + text_of() +
       "</Text></Paragraph></Content></TitlePage>\n</FinalDraft>\n";
  return s;
}

// RTF bodies that reach every branch of the conversion the answers carry: code-page escapes,
// Unicode escapes with and without fallbacks, removed groups, cells, line ends.
inline std::string generated_rtf(std::mt19937& rng, std::size_t target_bytes) {
  static const char* pieces[] = {
      "plain words ",
      "caf\\'e9 ",
      "\\uc0\\u8220 quoted\\uc0\\u8221  ",
      "\\u8217? ",
      "\\u-10179?\\u-8704? ",
      "\\{braces\\} ",
      "back\\\\slash ",
      "{\\*\\annotation dropped} ",
      "{\\footnote gone} ",
      "A\\cell B\\cell ",
      "tab\\tab x ",
      "\"dq\" ",
      "{\\i italic} ",
      "\\'5c\\'7b ",
      "ctl\\'01\\'1f ",
      "\\'80uro ",
  };
  std::string s = "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n{\\fonttbl\\f0\\fnil\\fcharset0 Palatino;}\n\\f0 ";
  auto roll = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  while (s.size() < target_bytes) {
    s += pieces[roll(static_cast<int>(std::size(pieces)))];
    if (roll(12) == 0) s += roll(2) ? "\\par\n" : "\\\n";
  }
  s += "}";
  return s;
}

// A bundle with `documents` text items in nested folders, a trash with an item, items without a
// uuid, without a content file, with an unreadable uuid, with empty RTF, and (when given) the
// corpus RTF files as documents. Returns the bundle folder.
inline std::filesystem::path generated_scrivener_bundle(const std::filesystem::path& parent, int documents,
                                                        std::size_t document_bytes, std::uint32_t seed,
                                                        const std::vector<std::filesystem::path>& extra_rtf = {}) {
  namespace fs = std::filesystem;
  std::mt19937 rng(seed);
  const fs::path bundle = parent / "Generated.scriv";
  const fs::path data = bundle / "Files" / "Data";
  const auto& texts = tricky_xml_texts();
  std::string items;
  auto uuid_of = [](int i) {
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "%08X-0000-4000-8000-%012d", i, i);
    return std::string(uuid);
  };
  std::string folder;
  for (int i = 0; i < documents; ++i) {
    const std::string uuid = uuid_of(i);
    const std::string title = texts[static_cast<std::size_t>(i) % texts.size()] + " " + std::to_string(i);
    const int kind = static_cast<int>(rng() % 20);
    std::string meta;
    if (kind == 1) meta = not_in_compile();
    if (kind == 2) meta = "<MetaData><IncludeInCompile>Yes</IncludeInCompile></MetaData>\n";
    folder += binder_item(uuid, kind == 3 ? "text" : "Text", title, meta);
    if (kind != 4)
      write_file(data / uuid / "content.rtf", kind == 5 ? std::string() : generated_rtf(rng, document_bytes));
    if (i % 25 == 24) {
      items += binder_item(uuid_of(100000 + i), "Folder", "Part " + std::to_string(i / 25), children(folder));
      folder.clear();
    }
  }
  for (std::size_t k = 0; k < extra_rtf.size(); ++k) {
    const std::string uuid = uuid_of(200000 + static_cast<int>(k));
    std::ifstream in(extra_rtf[k], std::ios::binary);
    write_file(data / uuid / "content.rtf", std::string(std::istreambuf_iterator<char>(in), {}));
    folder += binder_item(uuid, "Text", extra_rtf[k].filename().string());
  }
  folder += "<BinderItem Type=\"Text\"><Title>No uuid</Title></BinderItem>\n";
  folder += binder_item("bad/segment", "Text", "Unreadable");
  items += binder_item("DRAFT", "DraftFolder", "Draft", children(folder));
  items += binder_item("TRASH", "TrashFolder", "Trash", children(binder_item(uuid_of(300000), "Text", "Gone")));
  write_file(data / uuid_of(300000) / "content.rtf", generated_rtf(rng, 200));
  write_file(bundle / "Generated.scrivx", scrivx(items));
  return bundle;
}

}  // namespace qc::readers::testing
