#pragma once
// Scrivener bundles made on disk by tests: a ".scriv" folder with a ".scrivx" binder and
// Files/Data/<uuid>/content.rtf documents.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "kit/temp_folder.h"

namespace qc::readers::testing {

namespace fs = std::filesystem;

using qc::testing::TempFolder;

using qc::testing::write_file;

// A binder item as Scrivener 3 writes it: identity and type on the start tag.
inline std::string binder_item(const std::string& uuid, const std::string& type, const std::string& title,
                               const std::string& inner = "") {
  return "<BinderItem UUID=\"" + uuid + "\" Type=\"" + type +
         "\" Created=\"2024-01-01 10:00:00 +0100\" Modified=\"2024-01-02 10:00:00 +0100\">\n<Title>" + title +
         "</Title>\n" + inner + "</BinderItem>\n";
}

inline std::string children(const std::string& items) { return "<Children>\n" + items + "</Children>\n"; }

inline std::string not_in_compile() { return "<MetaData><IncludeInCompile>No</IncludeInCompile></MetaData>\n"; }

inline std::string scrivx(const std::string& binder_items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScrivenerProject Identifier=\"PROJ-1\" Version=\"2.0\" "
         "Creator=\"SCRWIN-3.1.5.1\">\n<Binder>\n" +
         binder_items + "</Binder>\n</ScrivenerProject>\n";
}

// Cocoa-style RTF of one paragraph per line of `text`.
inline std::string cocoa_rtf(const std::string& body) {
  return "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\cocoatextscaling0\\cocoaplatform0{\\fonttbl\\f0\\fnil"
         "\\fcharset0 Palatino-Roman;}\n{\\colortbl;\\red255\\green255\\blue255;}\n{\\*\\expandedcolortbl;;}\n"
         "\\pard\\tx360\\fi360\\sl264\\slmult1\\pardirnatural\\partightenfactor0\n\n\\f0\\fs26 \\cf0 " +
         body + "}";
}

// Writes <folder>/<name>.scriv with the binder text and the given documents (uuid, RTF).
template <class Docs>
fs::path make_bundle(const fs::path& folder, const std::string& name, const std::string& binder_text,
                     const Docs& documents) {
  const fs::path bundle = folder / (name + ".scriv");
  write_file(bundle / (name + ".scrivx"), binder_text);
  fs::create_directories(bundle / "Files" / "Data");
  for (const auto& [uuid, rtf] : documents) write_file(bundle / "Files" / "Data" / uuid / "content.rtf", rtf);
  return bundle;
}

}  // namespace qc::readers::testing
