// The tokenizer's body, included by rtf_fast_path.cpp once for each instruction set it is built for
// (no include guard, by design). The including file gives, in the namespace around it:
//   kBlock                  64: how many bytes a look for markup covers
//   scan_block(p)           a bit set for each of the kBlock bytes from p that ends a run of
//                           text (a backslash, a brace, CR or LF)
//   copy_block(p, o)        copies the kBlock bytes from p to o
//   kEscapeWindows          whether body text is read a window at a time (where its code page
//                           is Latin-1 above 0xA0) by Window, analyze(b, w) and
//                           emit(w, from, o, skip_count), as the widest build defines them;
//                           where false, those are never called
// and everything else that the tokenizer uses: its tables, rules and types.

bool convert(std::string_view in, Buffers& buffers, std::string& text, Outcome& outcome) {
  // The reader's header may follow a byte-order mark, white space, or bytes that the rewrite
  // removes or decodes: all left to the two stages.
  if (!in.starts_with("{\\rtf")) return false;
  outcome = Outcome{};

  const std::uint32_t code_page = declared_code_page(in);
  const bool decodable = is_windows_code_page(code_page);
  if (!decodable) outcome.unsupported_code_page = code_page;
  const auto& tables = byte_tables();
  const ByteTable* const document_page = &tables[decodable ? code_page - kFirstWindowsCodePage : kCodePages];

  FontCodePages& fonts = buffers.fonts;
  fonts.default_font.reset();
  read_font_table(in, fonts);
  // \fcharset0 means the document's own code page: without a decoder, its bytes are dropped.
  if (!decodable) std::erase_if(fonts.by_font, [](const auto& font) { return font.second == kAnsiCharsetCodePage; });
  // Where every font decodes as the document does (a Cocoa document's fonts are all
  // \fcharset0), font changes change nothing, and neither the default font nor \f is looked at.
  const bool one_page = fonts.by_font.empty() ||
                        (decodable && std::all_of(fonts.by_font.begin(), fonts.by_font.end(),
                                                  [code_page](const auto& font) { return font.second == code_page; }));
  if (!one_page) fonts.default_font = read_default_font(in);
  const auto page_of = [&](std::optional<std::uint32_t> font) -> const ByteTable* {
    const auto page = fonts.page_of(font);
    return page ? &tables[*page - kFirstWindowsCodePage] : document_page;
  };

  std::vector<Group>& groups = buffers.groups;
  groups.resize(kMaxRtfGroupDepth + 1);
  // Index 0 stands outside every group, where the rewrite's first code page is; the reader's
  // groups are 1 and up.
  groups[0] = Group{false, false, one_page ? document_page : page_of(fonts.default_font)};
  std::size_t depth = 0;
  Group* g = &groups[0];
  bool emitting = false;

  const std::size_t n = in.size();
  const char* const begin = in.data();
  const char* const end = begin + n;
  const char* p = begin;
  // The text is seldom longer than the document. Writes look for room once a step of the
  // tokenizer (a token, a window or block of runs), and store whole blocks past where they end.
  TextSink& sink = buffers.sink;
  char* o = sink.start(text, n);
  char* const room_ends = sink.limit();
  const auto make_room = [&] {
    if (o >= room_ends) [[unlikely]]
      o = sink.flush(o);
  };

  // Whether the last thing written was a control word that no delimiter ended, with only
  // removed or dropped pieces since: what comes next still stands against it.
  bool open_word = false;
  std::uint32_t skip_count = 1;
  char32_t held_high = 0;  // a \uN high surrogate waiting for its low half; 0: none

  // A character below U+0080 decoded from \uN. A hyphen that stands against a control word is
  // the rewrite's to place; a raw line end is nothing to the reader.
  const auto put_ascii = [&](char c) {
    if (c == '-' && open_word) return false;
    open_word = false;
    const ByteTable::Entry& e = document_page->entries[static_cast<unsigned char>(c)];
    if (emitting) {
      *o = e.bytes[0];
      o += e.length;
    }
    return true;
  };
  const auto put_bytes = [&](const char* bytes, std::size_t length) {
    if (emitting) {
      std::memcpy(o, bytes, 4);  // every source holds four bytes
      o += length;
    }
    open_word = false;
  };

  // The same where six digits and the byte after them are known to be in the document: one pass,
  // no check for its end but the last.
  const auto six_digits_near = [end](const char*& q) {
    std::uint32_t value = static_cast<std::uint32_t>(*q++ - '0');
    for (int counted = 1; counted < 6 && is_ascii_digit(*q); ++counted)
      value = value * 10 + static_cast<std::uint32_t>(*q++ - '0');
    while (q < end && is_ascii_digit(*q)) ++q;
    return value;
  };
  // A run of digits, of which the first six count (as read_six_digits reads them).
  const auto six_digits = [end](const char*& q) {
    const char* const first = q;
    while (q < end && is_ascii_digit(*q)) ++q;
    std::uint32_t value = 0;
    for (const char* d = first; d < q && d < first + 6; ++d) value = value * 10 + static_cast<std::uint32_t>(*d - '0');
    return value;
  };

  // A \uN character with no fallback to step over, as Cocoa writes them ("\uc0\u8217 "), where
  // `p` stands at its backslash and six digits and the byte after them are in the document.
  // Surrogate halves and ASCII are the general way's (false): they wait, or may stand against
  // what came before.
  const auto put_character_near = [&](const char*& at, char*& out) {
    const char* q = at + 2;
    const char32_t value = six_digits_near(q);
    if (value < 0x80 || (value >= 0xD800 && value <= 0xDFFF)) return false;
    const Utf8Word w = utf8_word(value);
    store_word(out, w.bytes);
    out += w.length;
    at = q < end && *q == ' ' ? q + 1 : q;
    return true;
  };

  // Where body text's loop stops: a token it finds starts at least a block before the end, so
  // that reading one (an escape, or \uN with six digits and the byte after them) or copying the
  // block from it needs no look at where the document ends.
  const char* const body_end = n >= 2 * kBlock ? end - 2 * kBlock : begin;
  // The window of body text last read, by its offset in the document; it holds what the bytes
  // are, not what they mean here, so it stays good as the tokenizer leaves body text and comes
  // back. Windows stand 64 bytes apart from the document's start, so that where one is read does
  // not wait on where the text before it ended: a run of windows without stops is read and
  // written as fast as the machine can.
  Window window;
  std::ptrdiff_t window_at = -kBlock;

  for (;;) {
  top:
    make_room();
    // A run of text, copied as it is scanned.
    const char* const run = p;
    if (emitting && !open_word && held_high == 0) {
      // Body text: its runs, escapes, groups and the control words that leave nothing open, one
      // after another without the way round every other token's rules.
      const ByteTable* page = g->page;
      bool windows = kEscapeWindows && page->latin1_upper;
      // The run ends of the block at `block`. Found a token, the next is most often in the same
      // block: found by its bit, with no look that waits on where the token ended.
      const char* block = p;
      std::uint64_t ends = 0;
      for (;;) {
        if (windows) {
          if (p - begin - window_at >= kBlock) {
            if (p >= body_end) break;
            window_at = (p - begin) & ~std::ptrdiff_t{kBlock - 1};
            analyze(begin + window_at, window);
            make_room();
          }
          unsigned stop = emit(window, static_cast<unsigned>(p - begin - window_at), o, skip_count);
          while (stop == kBlock) {
            if (begin + window_at + kBlock >= body_end) break;
            window_at += kBlock;
            analyze(begin + window_at, window);
            make_room();
            stop = emit(window, 0, o, skip_count);
          }
          if (stop == kBlock) {
            p = begin + window_at + kBlock;  // written up to the window that stands past the loop's end
            break;
          }
          p = begin + window_at + stop;
        } else {
          const auto seen = static_cast<std::size_t>(p - block);
          // Past the block, nothing is ahead (a shift by 64 or more would be undefined).
          std::uint64_t ahead = (ends >> (seen & 63)) & -std::uint64_t{seen < kBlock};
          if (ahead == 0) {
            if (p >= body_end) break;
            make_room();
            block = p;
            ends = ahead = scan_block(p);
            if (ends == 0) {
              copy_block(p, o);
              p += kBlock;
              o += kBlock;
              continue;
            }
          }
          const auto k = static_cast<std::size_t>(__builtin_ctzll(ahead));
          // The run up to the token, and bytes after it that later writes cover: the whole
          // block, as a run's length is as hard to guess as anything else about it.
          copy_block(p, o);
          p += k;
          o += k;
        }
      // Markup after markup ("{\\f1\\i ") goes on here, without a look for text between.
      markup:
        const char c = *p;
        if (c != '\\') {
          if (c == '{') {
            if (depth == kMaxRtfGroupDepth || may_be_removed(p, end)) goto token;
            groups[depth + 1] = *g;
            g = &groups[++depth];
            ++p;
            if (*p == '\\') goto markup;
          } else if (c == '}') {
            if (depth == 1) goto token;  // the document's own group: what follows is not read
            g = &groups[--depth];
            ++p;
            if (g->skipped || g->hidden) {
              emitting = false;
              goto top;
            }
            page = g->page;
            windows = kEscapeWindows && page->latin1_upper;
          } else {
            ++p;  // a raw line end: nothing, as no word is open
          }
          continue;
        }
        const char d = p[1];
        if (d == '\'') {
          const unsigned value = kHexHigh[static_cast<unsigned char>(p[2])] | kHexLow[static_cast<unsigned char>(p[3])];
          if (value > 0xFF) goto token;
          const ByteTable::Entry& e = page->entries[value];
          std::memcpy(o, e.bytes.data(), 4);
          o += e.length;
          p += 4;
        } else if (d == 'u' && p[2] == 'c' && is_ascii_digit(p[3])) {
          const char* q = p + 3;
          skip_count = six_digits_near(q);
          p = q < end && *q == ' ' ? q + 1 : q;
          // Cocoa writes each character beyond its code page as "\uc0\uN ": read together.
          if (end - p >= 10 && p[0] == '\\' && p[1] == 'u' && is_ascii_digit(p[2]) && skip_count == 0 &&
              !put_character_near(p, o)) {
            goto token;
          }
        } else if (d == 'u' && is_ascii_digit(p[2]) && skip_count == 0) {
          if (!put_character_near(p, o)) goto token;
        } else if (letter(d) && d != 'u') {  // \uN is a character, and \uc counts its fallbacks
          // A control word that only formats (\i, \fs24, \cf0; \f where fonts change nothing),
          // writes a symbol or ends a paragraph; the rest are the general way's.
          const char* q = p + 2;
          while (q < end && letter(*q)) ++q;
          const ActionWord* const action = find_action(p + 1, static_cast<std::size_t>(q - p - 1));
          if (action) {
            if (action->action == Action::LineEnd || action->action == Action::Cell) {
              *o++ = action->action == Action::Cell ? '|' : '\n';
              p = q < end && *q == ' ' ? q + 1 : q;
              continue;
            }
            if (action->action != Action::Symbol && (action->action != Action::Font || !one_page)) goto token;
          }
          const char* r = q;
          if (r < end && *r == '-') goto token;
          while (r < end && is_ascii_digit(*r)) ++r;
          if (r == end || *r == '-') goto token;
          if (action && action->action == Action::Symbol) {
            std::memcpy(o, action->text.data(), 4);
            o += action->text_length;
          }
          if (*r == ' ') {
            p = r + 1;
          } else if (*r == '\\' && r + 1 < end && letter(r[1]) && r[1] != 'u') {
            // Another word next, which stands as it ends whatever this one leaves open.
            p = r;
            make_room();  // a symbol may have been written
            goto markup;
          } else {
            p = r;
            open_word = true;
            goto top;
          }
        } else if (d == '\\' || d == '{' || d == '}') {
          *o++ = d;
          p += 2;
        } else if (d == '\n' || d == '\r') {
          *o++ = '\n';
          p += 2;
        } else {
          goto token;
        }
      }
    } else if (emitting) {
      while (end - p >= kBlock) {
        make_room();
        copy_block(p, o);
        if (const std::uint64_t mask = scan_block(p); mask != 0) {
          const auto k = static_cast<std::size_t>(__builtin_ctzll(mask));
          p += k;
          o += k;
          goto token;
        }
        p += kBlock;
        o += kBlock;
      }
    } else {
      while (end - p >= kBlock) {
        if (const std::uint64_t mask = scan_block(p); mask != 0) {
          p += __builtin_ctzll(mask);
          goto token;
        }
        p += kBlock;
      }
    }
    if (emitting) {
      while (p < end && !run_end(*p)) *o++ = *p++;
    } else {
      while (p < end && !run_end(*p)) ++p;
    }
  token:
    // Text ends a word left open and drops a waiting surrogate half; neither is often there.
    if ((open_word || held_high != 0) && p != run) {
      if (open_word && *run == '-') return false;
      open_word = false;
      held_high = 0;
    }
    if (p == end) break;

    const char c = *p;
    if (c == '\\') {
      if (p + 1 == end) break;  // a backslash that ends the document reads as nothing
      const char d = p[1];
      const char32_t pending_high = held_high;
      held_high = 0;
      if (d == '\'') {  // the commonest token of a Cocoa document
        if (end - p < 4) return false;
        unsigned value = kHexHigh[static_cast<unsigned char>(p[2])] | kHexLow[static_cast<unsigned char>(p[3])];
        if (value > 0xFF) {
          if (p[2] != '+' || hex_value(p[3]) < 0) {
            // No escape: the backslash and quote read as nothing, and what follows as text.
            p += 2;
            open_word = false;
            continue;
          }
          value = static_cast<unsigned>(hex_value(p[3]));  // "+" and one digit: the standard parse
        }
        p += 4;
        const ByteTable::Entry& e = g->page->entries[value];
        if (open_word) {
          if (value == '-') return false;
          open_word = !e.written;  // a byte the code page drops is removed, and the word stays open
        }
        if (emitting) {
          std::memcpy(o, e.bytes.data(), 4);
          o += e.length;
        }
        continue;
      }
      if (!letter(d)) {
        switch (kAfterBackslash[static_cast<unsigned char>(d)]) {
          case AfterBackslash::Literal:
            if (emitting) *o++ = d;
            open_word = false;
            p += 2;
            continue;
          case AfterBackslash::LineEnd:
            put_bytes("\n\0\0", 1);
            p += 2;
            continue;
          case AfterBackslash::Tilde:
            put_bytes("\xC2\xA0\0", 2);  // non-breaking space, U+00A0
            p += 2;
            continue;
          case AfterBackslash::Underscore:
            put_bytes("\xE2\x80\x91", 3);  // non-breaking hyphen, U+2011
            p += 2;
            continue;
          case AfterBackslash::Star:
            g->skipped = true;
            emitting = false;
            open_word = false;
            p += 2;
            continue;
          case AfterBackslash::Beyond:
            // No control symbol: the character after the backslash is text.
            ++p;
            open_word = false;
            continue;
          case AfterBackslash::Nothing:
            // \- \| \: and the rest: no text.
            p += 2;
            open_word = false;
            continue;
          case AfterBackslash::Letter:
          case AfterBackslash::Quote:
            break;
        }
      }

      if (d == 'u') {
        if (p + 3 < end && p[2] == 'c' && is_ascii_digit(p[3])) {
          const char* j = p + 3;
          skip_count = six_digits(j);
          p = j < end && *j == ' ' ? j + 1 : j;
          held_high = pending_high;  // \ucN stands between the two halves of a pair
          continue;
        }
        if (p + 2 < end && (is_ascii_digit(p[2]) || (p[2] == '-' && p + 3 < end && is_ascii_digit(p[3])))) {
          const bool negative = p[2] == '-';
          const char* j = p + (negative ? 3 : 2);
          const std::int64_t digits = six_digits(j);
          const std::int64_t value = negative ? 65536 - digits : digits;
          if (j < end && *j == ' ') ++j;
          p = skip_count == 0 ? j : begin + unicode_fallback_end(in, static_cast<std::size_t>(j - begin), skip_count);
          char32_t character = 0;
          if (value >= 0xD800 && value <= 0xDBFF) {
            held_high = static_cast<char32_t>(value);
            continue;
          }
          if (value >= 0xDC00 && value <= 0xDFFF) {
            if (pending_high == 0) continue;
            character = 0x10000 + ((pending_high - 0xD800) << 10) + (static_cast<char32_t>(value) - 0xDC00);
          } else if (value >= 0 && value <= 0x10FFFF) {
            character = static_cast<char32_t>(value);
          } else {
            continue;
          }
          if (character < 0x80) {
            if (!put_ascii(static_cast<char>(character))) return false;
          } else {
            const Utf8Word w = utf8_word(character);
            if (emitting) {
              store_word(o, w.bytes);
              o += w.length;
            }
            open_word = false;
          }
          continue;
        }
      }

      const char* const letters = p + 1;
      const char* q = letters + 1;
      while (q < end && letter(*q)) ++q;
      const auto length = static_cast<std::size_t>(q - letters);
      const ActionWord* const action = find_action(letters, length);
      if (action && (action->action == Action::LineEnd || action->action == Action::Cell)) {
        if (emitting) *o++ = action->action == Action::Cell ? '|' : '\n';
        p = q < end && *q == ' ' ? q + 1 : q;
        open_word = false;
        continue;
      }
      const char* r = q;
      const bool negative = r + 1 < end && *r == '-' && is_ascii_digit(r[1]);
      if (negative) ++r;
      bool has_param = false;
      std::int64_t param = 0;
      if (r < end && is_ascii_digit(*r)) {
        has_param = true;
        for (; r < end && is_ascii_digit(*r); ++r)
          param = std::min<std::int64_t>(param * 10 + (*r - '0'), INT64_C(1) << 40);
      }
      if (r < end && *r == '-') return false;  // the rewrite holds the hyphen for what follows
      if (r < end && *r == ' ') {
        ++r;
        open_word = false;
      } else {
        // A raw line end after it is its delimiter, and reads as nothing either way.
        open_word = r < end;
      }
      p = r;
      if (!action) continue;
      switch (action->action) {
        case Action::Skip:
          g->skipped = true;
          emitting = false;
          break;
        case Action::Symbol:
          if (emitting) {
            std::memcpy(o, action->text.data(), 4);
            o += action->text_length;
          }
          break;
        case Action::Hidden:
          g->hidden = !(has_param && param == 0);
          emitting = !g->skipped && !g->hidden;
          break;
        case Action::Plain:
          g->hidden = false;
          emitting = !g->skipped;
          if (!one_page) g->page = page_of(fonts.default_font);
          break;
        case Action::Font:
          if (!one_page && q < end && is_ascii_digit(*q)) {
            std::size_t k = static_cast<std::size_t>(q - begin);
            g->page = page_of(read_number(in, k));
          }
          break;
        case Action::Leave:
          return false;
        case Action::None:
        case Action::LineEnd:
        case Action::Cell:
          break;
      }
      continue;
    }
    if (c == '{') {
      if (const std::size_t after = may_be_removed(p, end) ? removed_group_end(in, static_cast<std::size_t>(p - begin))
                                                           : std::string_view::npos;
          after != std::string_view::npos) {
        p = begin + after;  // removed, not written: the word before it stays open
        continue;
      }
      if (depth == kMaxRtfGroupDepth) return false;  // the reader's error to give
      groups[depth + 1] = *g;
      g = &groups[++depth];
      emitting = !g->skipped && !g->hidden;
      open_word = false;
      ++p;
      continue;
    }
    if (c == '}') {
      held_high = 0;
      open_word = false;
      ++p;
      if (--depth == 0) {
        outcome.complete = true;  // the document's own group is closed; what follows is not read
        break;
      }
      g = &groups[depth];
      emitting = !g->skipped && !g->hidden;
      continue;
    }
    // A raw line end: nothing, or the delimiter of the word before it.
    open_word = false;
    ++p;
  }
  sink.finish(o);
  outcome.has_nul = sink.has_nul();
  outcome.may_hold_markup = sink.may_hold_markup();
  return true;
}
