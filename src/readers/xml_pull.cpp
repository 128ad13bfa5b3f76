/*
 * Splits an XML text into events that are views into the input, so the input must outlive them.
 * next() decides by the byte at pos_ and hands markup to read_markup, which picks a reader by the
 * second byte. The stack open_ pairs start and end tags. fail() sets failed_, after which next()
 * repeats Error until resume_after_element finds a place to go on. Contents come out raw; the
 * decode functions at the end turn text and references into characters when a caller asks.
 */
#include "readers/xml_pull.h"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/unicode_text.h"

namespace qc::readers {

namespace {

// XML's own four space characters; the wider Unicode set, such as U+00A0, does not separate names
// or attributes.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string at_byte(std::size_t offset) { return " at byte " + std::to_string(offset); }

// Leaves out the surrogates, U+FFFE, U+FFFF and the control characters below U+0020 other than
// tab, LF and CR.
bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) ||
         (c >= 0x10000 && c <= 0x10ffff);
}

#if defined(__SSE2__)
// The bits of the 16 bytes at `s` that equal `c`.
std::uint32_t equal_bits(__m128i v, char c) {
  // The comparison fills a matching byte with ones and the mask takes each byte's top bit, so bit
  // k stands for byte k.
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
#endif

// The first `i` from `i` of `s` whose byte is one that ends a run inside a tag, or `n`: outside a
// quoted value the run ends at a quote, ">", "<" or NUL; inside one at its closing `quote` or NUL.
// A real screenplay's tags are mostly attribute values (fonts, colours, indents on every
// paragraph and run), so they are looked through 16 bytes a step where SSE2 is there (every
// x86-64), as the text between them is.
std::size_t tag_run_end(const char* s, std::size_t i, std::size_t n, char quote) {
#if defined(__SSE2__)
  // The bound keeps the 16-byte load inside the input; a shorter rest is left to the loop below.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const std::uint32_t hits = quote ? equal_bits(v, quote) | equal_bits(v, '\0')
                                     : equal_bits(v, '"') | equal_bits(v, '\'') | equal_bits(v, '>') |
                                           equal_bits(v, '<') | equal_bits(v, '\0');
    // The lowest set bit is the earliest match: hits of binary 101000 give i + 3.
    if (hits) return i + static_cast<std::size_t>(std::countr_zero(hits));
  }
#endif
  // Takes the last bytes, or the whole run without SSE2, so it must stop at the same bytes as the
  // step above.
  for (; i < n; ++i) {
    const char d = s[i];
    if (d == '\0' || (quote ? d == quote : d == '"' || d == '\'' || d == '>' || d == '<')) return i;
  }
  return n;
}

// The first `i` from `i` of `s` holding "<" or "&", or `n`. Text between a real export's tags is
// mostly short (the indentation between tags, a line of dialogue), where one look at 16 bytes
// costs less than a memchr call for each of the two bytes.
std::size_t text_run_end(const char* s, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  // NUL does not end a text run as it does a run inside a tag; decode_xml_text refuses it later.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (const std::uint32_t hits = equal_bits(v, '<') | equal_bits(v, '&'))
      return i + static_cast<std::size_t>(std::countr_zero(hits));
  }
#endif
  while (i < n && s[i] != '<' && s[i] != '&') ++i;
  return i;
}

}  // namespace

// Reads one attribute a call from the raw text behind the element name. pos_ moves forward on each
// Ok or Malformed, so a caller can go on after a malformed piece and its loop still ends.
XmlAttributeStatus XmlAttributeIterator::next(XmlAttribute& out) {
  const std::size_t n = area_.size();
  while (pos_ < n && is_xml_space(area_[pos_])) ++pos_;
  if (pos_ >= n) return XmlAttributeStatus::End;

  // Without a closing quote the rest of the area belongs to the broken value, so the next call
  // gives End.
  const auto skip_quoted = [&](std::size_t quote_at) {
    const std::size_t close = area_.find(area_[quote_at], quote_at + 1);
    pos_ = close == std::string_view::npos ? n : close + 1;
  };

  const std::size_t name_start = pos_;
  while (pos_ < n && !is_xml_space(area_[pos_]) && area_[pos_] != '=' && area_[pos_] != '"' && area_[pos_] != '\'')
    ++pos_;
  const std::string_view name = area_.substr(name_start, pos_ - name_start);
  if (pos_ < n && (area_[pos_] == '"' || area_[pos_] == '\'')) {
    // A quote inside a name: skip through the quoted run so the quotes stay paired.
    skip_quoted(pos_);
    return XmlAttributeStatus::Malformed;
  }
  std::size_t p = pos_;
  while (p < n && is_xml_space(area_[p])) ++p;
  // The name cannot be empty here, as an empty one means that pos_ stands at "=" or a quote; so
  // pos_ has moved.
  if (p >= n || area_[p] != '=') {
    // A name without "=" (pos_ stays after the name so the next token is read afresh).
    return XmlAttributeStatus::Malformed;
  }
  ++p;
  while (p < n && is_xml_space(area_[p])) ++p;
  if (p >= n) {
    pos_ = n;
    return XmlAttributeStatus::Malformed;
  }
  if (area_[p] != '"' && area_[p] != '\'') {
    // An unquoted value: skip it up to the next whitespace.
    while (p < n && !is_xml_space(area_[p])) ++p;
    pos_ = p;
    return XmlAttributeStatus::Malformed;
  }
  // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
  const std::size_t close = area_.find(area_[p], p + 1);
  if (close == std::string_view::npos) {
    pos_ = n;
    return XmlAttributeStatus::Malformed;
  }
  // Set before the name is checked, so that ="x" is passed over whole and not met again.
  pos_ = close + 1;
  if (name.empty()) return XmlAttributeStatus::Malformed;
  out.name = name;
  // In a="xy" the quotes are at 2 and 5, so the value is the 2 bytes from 3.
  out.value = area_.substr(p + 1, close - p - 1);
  return XmlAttributeStatus::Ok;
}

// Malformed attributes are passed over and the first match wins. Names are compared as written,
// prefix included, and the value still holds its references undecoded.
std::optional<std::string_view> find_xml_attribute(const XmlEvent& event, std::string_view name) {
  XmlAttributeIterator it = event.attributes();
  XmlAttribute attr;
  for (XmlAttributeStatus s; (s = it.next(attr)) != XmlAttributeStatus::End;) {
    if (s == XmlAttributeStatus::Ok && attr.name == name) return attr.value;
  }
  return std::nullopt;
}

XmlPullReader::XmlPullReader(std::string_view input, XmlReaderOptions options) : in_(input), options_(options) {
  // Skips a UTF-8 byte order mark; offsets still count from the start of the input.
  if (in_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

// Makes an error final: the event carries the offset, error_ the text. open_ stays as it was,
// which resume_after_element relies on to cut it back.
XmlEvent XmlPullReader::fail(std::size_t offset, std::string message) {
  failed_ = true;
  error_ = std::move(message);
  error_ += at_byte(offset);
  XmlEvent ev;
  ev.kind = XmlEventKind::Error;
  ev.offset = offset;
  return ev;
}

// Leaves the failed state by searching bytes from `start` for the end tag of `name`, as the markup
// in between may not parse. `depth_before` is the number of elements open before that one began.
// On false the reader is unchanged.
bool XmlPullReader::resume_after_element(std::string_view name, std::size_t start, std::size_t depth_before) {
  // The stack may shrink but not grow, since resize would add open elements without names.
  if (depth_before > open_.size()) return false;
  auto names_element = [&](std::size_t at) {
    if (in_.compare(at, name.size(), name) != 0) return false;
    const std::size_t after = at + name.size();
    // The byte behind the name must end it, so a search for "p" passes over "<para>".
    return after >= in_.size() || in_[after] == '>' || in_[after] == '/' || is_xml_space(in_[after]);
  };
  std::size_t open = 0;
  for (std::size_t p = in_.find('<', start); p != std::string_view::npos; p = in_.find('<', p + 1)) {
    // Markup-like text inside comments and CDATA sections is not counted.
    for (std::string_view opener : {std::string_view("<!--"), std::string_view("<![CDATA[")}) {
      if (in_.compare(p, opener.size(), opener) != 0) continue;
      const std::string_view closer = opener.size() == 4 ? "-->" : "]]>";
      const std::size_t close = in_.find(closer, p + opener.size());
      if (close == std::string_view::npos) return false;
      // p now stands on the closer's first byte, which is not "<", so the check below moves the
      // search on.
      p = close;
    }
    if (in_[p] != '<') continue;
    const bool end_tag = p + 1 < in_.size() && in_[p + 1] == '/';
    if (!names_element(p + (end_tag ? 2 : 1))) continue;
    const std::size_t gt = in_.find('>', p);
    if (gt == std::string_view::npos) return false;
    if (end_tag) {
      // From the outer tag of <p><p></p></p> the count runs 1, 2, 1, 0 and reading resumes behind
      // the second </p>. When `start` lies behind the start tag, the count is still 0 and the
      // first end tag found closes the element.
      if (open == 0 || --open == 0) {
        pos_ = gt + 1;
        open_.resize(depth_before);
        failed_ = false;
        done_ = false;
        error_.clear();
        return true;
      }
      p = gt;
    } else {
      // A self-closing tag has no end tag to wait for, so it is not counted.
      if (in_[gt - 1] != '/') ++open;
      p = gt;
    }
  }
  return false;
}

XmlEvent XmlPullReader::next() {
  if (failed_) {
    XmlEvent ev;
    ev.kind = XmlEventKind::Error;
    ev.offset = pos_;
    return ev;
  }
  XmlEvent ev;
  ev.offset = pos_;
  // Eof is given without a look at open_, so elements still open at the end raise no Error here.
  if (done_ || pos_ >= in_.size()) {
    done_ = true;
    ev.kind = XmlEventKind::Eof;
    return ev;
  }
  const char c = in_[pos_];
  if (c == '<') return read_markup();
  if (c == '&') {
    // Stops at bytes that cannot belong to a reference, so the "&" in "a & b;" fails at once and
    // does not swallow text up to the ";". Whether the name is known is left to the caller.
    std::size_t i = pos_ + 1;
    while (i < in_.size()) {
      const char d = in_[i];
      if (d == ';' || d == '<' || d == '&' || is_xml_space(d)) break;
      ++i;
    }
    if (i >= in_.size() || in_[i] != ';' || i == pos_ + 1) return fail(pos_, "'&' does not begin a complete reference");
    ev.kind = XmlEventKind::Reference;
    ev.name = in_.substr(pos_ + 1, i - pos_ - 1);
    ev.content = ev.name;
    pos_ = i + 1;
    return ev;
  }
  // Character data runs up to the next markup or reference.
  const std::size_t end = text_run_end(in_.data(), pos_, in_.size());
  ev.kind = XmlEventKind::Text;
  ev.content = in_.substr(pos_, end - pos_);
  // The run holds at least one byte, because "<" and "&" were handled above, so each Text event
  // moves the reader on.
  pos_ += ev.content.size();
  return ev;
}

XmlEvent XmlPullReader::read_markup() {
  const std::size_t start = pos_;
  if (start + 1 >= in_.size()) return fail(start, "markup cut off by the end of input");
  switch (in_[start + 1]) {
    case '/':
      return read_end_tag(start);
    case '!':
      return read_bang(start);
    case '?':
      return read_question(start);
    default:
      return read_tag(start);
  }
}

// Finds the tag's end, then splits it into the name and the raw attribute text. A tag that stays
// open goes on open_; a self-closing one does not.
XmlEvent XmlPullReader::read_tag(std::size_t start) {
  // Find the closing ">" outside quoted attribute values.
  const char* s = in_.data();
  const std::size_t n = in_.size();
  std::size_t i = start + 1;
  // `quote` is 0 outside a value and the opening quote inside one, so the ">" in a="x>y" does not
  // end the tag.
  for (char quote = 0;;) {
    i = tag_run_end(s, i, n, quote);
    if (i >= n) return fail(start, "tag cut off by the end of input");
    const char d = s[i];
    // XML has no NUL character; markup holding one is UTF-16 read as bytes, or no text at all.
    if (d == '\0') return fail(i, "NUL byte in markup");
    // Inside a value the run stops at its closing quote or at NUL, and NUL is ruled out above, so
    // this byte is the closing quote.
    if (quote) {
      quote = 0;
    } else if (d == '>') {
      break;
    } else if (d == '<') {
      return fail(i, "unexpected '<' inside a tag");
    } else {
      quote = d;
    }
    ++i;
  }
  std::string_view inner = in_.substr(start + 1, i - start - 1);
  pos_ = i + 1;
  XmlEvent ev;
  ev.offset = start;
  // The slash must stand directly before ">"; in <a b="/"> the last byte is the quote, so that is
  // a start tag.
  const bool empty = !inner.empty() && inner.back() == '/';
  if (empty) inner.remove_suffix(1);
  std::size_t name_end = 0;
  while (name_end < inner.size() && !is_xml_space(inner[name_end]) && inner[name_end] != '/') ++name_end;
  if (name_end == 0) return fail(start, "tag without an element name");
  ev.name = inner.substr(0, name_end);
  ev.content = inner.substr(name_end);
  if (empty) {
    ev.kind = XmlEventKind::Empty;
    return ev;
  }
  // With a limit of 2, a third nested start tag fails, while a self-closing one at that depth has
  // already returned.
  if (open_.size() >= options_.max_depth)
    return fail(start, "elements nested deeper than " + std::to_string(options_.max_depth));
  open_.push_back(ev.name);
  ev.kind = XmlEventKind::Start;
  return ev;
}

// The name must equal the top of open_ byte for byte. Space behind it is cut off, so "</p >"
// matches "p", but space before it is kept and does not match.
XmlEvent XmlPullReader::read_end_tag(std::size_t start) {
  const std::size_t gt = in_.find('>', start + 2);
  if (gt == std::string_view::npos) return fail(start, "end tag cut off by the end of input");
  std::string_view name = in_.substr(start + 2, gt - start - 2);
  if (const auto nul = name.find('\0'); nul != std::string_view::npos)
    return fail(start + 2 + nul, "NUL byte in markup");
  while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
  if (open_.empty()) return fail(start, "end tag </" + std::string(name) + "> without an open element");
  if (open_.back() != name) {
    std::string message =
        "end tag </" + std::string(name) + "> does not match the open element <" + std::string(open_.back()) + ">";
    if (!options_.continue_after_mismatched_end_tag) return fail(start, std::move(message));
    // The tag closes the innermost element as if it matched, and reading can go on.
    open_.pop_back();
    pos_ = gt + 1;
    // Set directly and not through fail(), so failed_ stays false and the next call reads on. In
    // <a><b></a> the end tag closes b, and a stays open.
    error_ = std::move(message) + at_byte(start);
    XmlEvent ev;
    ev.kind = XmlEventKind::Error;
    ev.offset = start;
    return ev;
  }
  open_.pop_back();
  pos_ = gt + 1;
  XmlEvent ev;
  ev.kind = XmlEventKind::End;
  ev.offset = start;
  ev.name = name;
  return ev;
}

// Tells comments, CDATA and the document type apart by their exact, case-sensitive openers.
XmlEvent XmlPullReader::read_bang(std::size_t start) {
  const std::string_view rest = in_.substr(start);
  XmlEvent ev;
  ev.offset = start;
  const auto starts = [&](std::string_view prefix) { return rest.substr(0, prefix.size()) == prefix; };
  // True when the input ends inside an opener, as with "<!DOC", so that the error speaks of
  // cut-off input and not of unknown markup.
  const auto cut_prefix = [&](std::string_view prefix) {
    return rest.size() < prefix.size() && prefix.substr(0, rest.size()) == rest;
  };
  if (starts("<!--")) {
    // The search starts behind the opener, so the dashes in "<!-->" are not taken for the closing
    // ones.
    const std::size_t close = in_.find("-->", start + 4);
    if (close == std::string_view::npos) return fail(start, "comment cut off by the end of input");
    ev.kind = XmlEventKind::Comment;
    ev.content = in_.substr(start + 4, close - start - 4);
    pos_ = close + 3;
    return ev;
  }
  if (starts("<![CDATA[")) {
    const std::size_t close = in_.find("]]>", start + 9);
    if (close == std::string_view::npos) return fail(start, "CDATA section cut off by the end of input");
    ev.kind = XmlEventKind::CData;
    ev.content = in_.substr(start + 9, close - start - 9);
    pos_ = close + 3;
    return ev;
  }
  if (starts("<!DOCTYPE")) {
    // Read over the internal subset (brackets, quoted literals) without interpreting any of it.
    int brackets = 0;
    // A ">" counts as the end only outside quotes and brackets, so the one closing an <!ENTITY
    // ...> in the subset is read over.
    char quote = 0;
    std::size_t i = start + 9;
    for (; i < in_.size(); ++i) {
      const char d = in_[i];
      if (quote) {
        if (d == quote) quote = 0;
      } else if (d == '"' || d == '\'') {
        quote = d;
      } else if (d == '[') {
        ++brackets;
      } else if (d == ']') {
        // A stray "]" must not take the count below 0, or the closing ">" would no longer be seen
        // at 0.
        if (brackets > 0) --brackets;
      } else if (d == '>' && brackets == 0) {
        break;
      }
    }
    if (i >= in_.size()) return fail(start, "document type declaration cut off by the end of input");
    ev.kind = XmlEventKind::DocType;
    ev.content = in_.substr(start + 9, i - start - 9);
    pos_ = i + 1;
    return ev;
  }
  if (cut_prefix("<!--") || cut_prefix("<![CDATA[") || cut_prefix("<!DOCTYPE"))
    return fail(start, "markup cut off by the end of input");
  return fail(start, "unknown markup after '<!'");
}

XmlEvent XmlPullReader::read_question(std::size_t start) {
  const std::size_t close = in_.find("?>", start + 2);
  if (close == std::string_view::npos) return fail(start, "processing instruction cut off by the end of input");
  const std::string_view inner = in_.substr(start + 2, close - start - 2);
  std::size_t target_end = 0;
  while (target_end < inner.size() && !is_xml_space(inner[target_end])) ++target_end;
  if (target_end == 0) return fail(start, "processing instruction without a target");
  XmlEvent ev;
  ev.offset = start;
  ev.name = inner.substr(0, target_end);
  // Unlike a tag's content, this includes the target: <?xml version="1.0"?> gives the name xml and
  // the content xml version="1.0".
  ev.content = inner;
  // The whole target is compared, so "xml-stylesheet" is a processing instruction.
  ev.kind = ev.name == "xml" ? XmlEventKind::Declaration : XmlEventKind::ProcessingInstruction;
  pos_ = close + 2;
  return ev;
}

// Appends to `out`, so a caller can gather several pieces in one string. Both checks come before
// the first append, so a failure leaves `out` as it was.
bool decode_xml_text(std::string_view raw, std::string& out, std::string& error) {
  const std::size_t bad = first_invalid_utf8(raw);
  if (bad != std::string_view::npos) {
    error = "invalid UTF-8 sequence at byte " + std::to_string(bad) + " of the text";
    return false;
  }
  // XML has no NUL character, in text no more than in markup: a screenplay holding one is
  // damaged, and a U+0000 in a scene would reach the service as if it were writing.
  if (const auto nul = raw.find('\0'); nul != std::string_view::npos) {
    error = "NUL byte at byte " + std::to_string(nul) + " of the text";
    return false;
  }
  std::size_t from = 0;
  // CR LF and a lone CR each become one LF, as XML asks. For a, CR, LF, b, CR, c the CRs at 1 and
  // 4 set `from` to 3 and 5, giving a, LF, b, LF, c.
  for (std::size_t cr = raw.find('\r'); cr != std::string_view::npos; cr = raw.find('\r', from)) {
    out.append(raw.substr(from, cr - from));
    out += '\n';
    from = cr + 1;
    if (from < raw.size() && raw[from] == '\n') ++from;
  }
  out.append(raw.substr(from));
  return true;
}

// Entities declared in a document type come back as nullopt too, since read_bang does not
// interpret them.
std::optional<char> predefined_xml_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  return std::nullopt;
}

// Takes the name without "&" and ";": "#x41" gives 4, then 4 * 16 + 1 = 65, the letter A. `out` is
// written only on success.
bool decode_xml_char_ref(std::string_view name, char32_t& out, std::string& error) {
  const auto bad = [&](const char* why) {
    error = std::string(why) + " in character reference &" + std::string(name) + ";";
    return false;
  };
  if (name.empty() || name[0] != '#') return bad("missing '#'");
  std::string_view digits = name.substr(1);
  int base = 10;
  // A capital "X" is not accepted as the hex mark and fails below as an invalid digit.
  if (!digits.empty() && digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return bad("no digits");
  std::uint32_t value = 0;
  for (char d : digits) {
    int v;
    if (d >= '0' && d <= '9') {
      v = d - '0';
    } else if (base == 16 && d >= 'a' && d <= 'f') {
      v = d - 'a' + 10;
    } else if (base == 16 && d >= 'A' && d <= 'F') {
      v = d - 'A' + 10;
    } else {
      return bad("invalid digit");
    }
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(v);
    // Checked after each digit, so the product cannot overflow: the largest value carried on,
    // 0x10ffff, gives at most 0x10ffffff in the next step.
    if (value > 0x10ffff) return bad("value out of range");
  }
  // Refuses numbers in range that XML still forbids, such as 0 or the surrogate 0xd800.
  if (!is_xml_char(value)) return bad("not an allowed character");
  out = value;
  return true;
}

}  // namespace qc::readers
