// Reader of the demo manifest. Each line is cut into words by a small
// cursor that knows its line and column, so every message can point at the
// word that is wrong. Nothing is kept from a manifest that has an error.
#include "shell/manifest.h"

#include "runtime/runtime.h"

#include <cerrno>
#include <cstdio>

namespace {

// Longest manifest text read; a hand-written manifest is a few hundred bytes.
constexpr size_t MANIFEST_BYTES_MAX = 1 << 20;

struct Word {
    // A view into the line being read, not a copy, so it holds only while the manifest text lives;
    // whatever must last is copied out with assign.
    std::string_view text;
    int column = 0; // from 1; for a missing word, the column after the line's end
};

// The words of one line, comments removed.
class LineCursor {
  public:
    LineCursor(std::string_view line) : line_(line) {
        // Only the end of the line is cut off, so columns still count from the line's true start.
        // The cut looks at no context: a '#' inside a file name or a part's name starts a comment
        // too.
        const size_t hash = line_.find('#');
        if (hash != std::string_view::npos) line_ = line_.substr(0, hash);
    }

    // The next word, or an empty word at the end of the line.
    Word next() {
        skip_blanks();
        const size_t begin = pos_;
        while (pos_ < line_.size() && !blank(line_[pos_]))
            ++pos_;
        // At the end of the line begin equals the line's size, so the word is empty and its column
        // lies one past the last character kept. For "music" alone, the second call gives an empty
        // word at column 6.
        return {line_.substr(begin, pos_ - begin), static_cast<int>(begin) + 1};
    }
    // The rest of the line without blanks at either end.
    Word rest() {
        // Blanks inside the text are kept, which lets a part's name have several words: "  Two
        // words " gives "Two  words". With nothing left the result is empty, and that is no error
        // here.
        skip_blanks();
        size_t end = line_.size();
        while (end > pos_ && blank(line_[end - 1]))
            --end;
        const Word w{line_.substr(pos_, end - pos_), static_cast<int>(pos_) + 1};
        pos_ = line_.size();
        return w;
    }

  private:
    // Counting '\r' as a blank makes a line that ends in "\r\n" read the same as one that ends in
    // "\n".
    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
    void skip_blanks() {
        while (pos_ < line_.size() && blank(line_[pos_]))
            ++pos_;
    }
    std::string_view line_;
    size_t pos_ = 0;
};

class Reader {
  public:
    Reader(std::string_view file, DemoManifest& out) : file_(file), m_(out) {}

    // Always returns false, so a reading method can report and leave in one statement. An empty
    // `found` is taken to mean that the line ended too early; a caller that wants other wording
    // uses fail_plain.
    bool fail(int line, int column, const std::string& expected, std::string_view found = {}) {
        if (!error.empty()) return false; // the first error stands
        error = sys_escape(file_) + ":" + std::to_string(line) + ":" + std::to_string(column) +
                ": expected " + expected;
        if (!found.empty())
            error += ", found '" + sys_shown_word(found) + "'";
        else if (!expected.empty())
            error += ", found the end of the line";
        return false;
    }
    bool fail_plain(int line, int column, const std::string& message) {
        if (!error.empty()) return false;
        error = sys_escape(file_) + ":" + std::to_string(line) + ":" + std::to_string(column) +
                ": " + message;
        return false;
    }

    bool read_line(std::string_view text, int line) {
        for (size_t i = 0; i < text.size(); ++i) {
            // The cast matters where char is signed: a byte from 0x80 up, as in UTF-8 names, would
            // turn negative and be refused as a control byte. The test covers the whole line
            // before comments are cut, so a control byte inside a comment is an error as well.
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7f)
                return fail_plain(line, static_cast<int>(i) + 1,
                                  "expected text, found the control byte " + std::to_string(c));
        }
        LineCursor cur(text);
        const Word key = cur.next();
        if (key.text.empty()) return true; // blank or comment
        if (key.text == "music") return read_music(cur, line);
        if (key.text == "length") return read_length(cur, line);
        if (key.text == "part") return read_part(cur, line);
        if (key.text == "shader") return read_shader(cur, line);
        if (key.text == "aspect") return read_aspect(cur, line);
        return fail(line, key.column, "'music', 'length', 'aspect', 'part' or 'shader'", key.text);
    }

    bool finish(int lines) {
        if (m_.parts.empty())
            return fail_plain(lines + 1, 1, "expected a 'part' line before the end of the file");
        // read_part keeps the parts in time order without overlap, so the last part also has the
        // latest end. Without a 'length' line that end becomes the length: parts 0 to 4000 and
        // 4000 to 9000 give 9000. A given length may be longer than that, but 8000 would be
        // refused here. The test waits until now because 'length' may come before the parts.
        const ManifestPart& last = m_.parts.back();
        if (length_line_ == 0)
            m_.length = last.end;
        else if (m_.length < last.end)
            return fail_plain(length_line_, length_column_,
                              "expected a length of at least " + std::to_string(last.end) +
                                  ", where the part on line " +
                                  std::to_string(last.project_at.line) + " ends, found " +
                                  std::to_string(m_.length));
        return true;
    }

    std::string error;

  private:
    // Each fixed-form line ends with this check, so a stray extra word is an error instead of
    // being ignored. A part line has no such check, since its remaining words are the name.
    bool end_of_line(LineCursor& cur, int line) {
        const Word extra = cur.next();
        if (extra.text.empty()) return true;
        return fail(line, extra.column, "the end of the line", extra.text);
    }

    bool file_word(LineCursor& cur, int line, const char* what, std::string& out,
                   ManifestPlace& at) {
        const Word w = cur.next();
        if (w.text.empty()) return fail(line, w.column, what);
        // The demo folder is the boundary of what a demo reads.
        if (!sys_path_stays_inside(w.text))
            return fail(line, w.column, std::string(what) + " inside the demo folder", w.text);
        // The place is stored only once the word has passed, because a nonzero line there marks
        // the entry as given, both for the repeat checks and for manifest_check_files.
        out.assign(w.text);
        at = {line, w.column};
        return true;
    }

    bool time_word(LineCursor& cur, int line, const char* what, uint32_t& out,
                   int* column = nullptr) {
        const Word w = cur.next();
        const std::string expected =
            std::string(what) + " in milliseconds (0 to " + std::to_string(MANIFEST_TIME_MAX) + ")";
        if (w.text.empty()) return fail(line, w.column, expected);
        uint64_t v = 0;
        for (const char c : w.text) {
            if (c < '0' || c > '9') return fail(line, w.column, expected, w.text);
            v = v * 10 + static_cast<uint64_t>(c - '0');
            // Testing the limit after each digit stops a long run of digits before the 64-bit
            // value can wrap. The cast below loses nothing as long as MANIFEST_TIME_MAX fits in 32
            // bits. Signs and decimal points fail the digit test, while leading zeros are
            // accepted: "0500" is 500.
            if (v > MANIFEST_TIME_MAX) return fail(line, w.column, expected, w.text);
        }
        out = static_cast<uint32_t>(v);
        if (column) *column = w.column;
        return true;
    }

    bool read_music(LineCursor& cur, int line) {
        if (m_.music_at.line != 0)
            return fail_plain(line, 1,
                              "expected one 'music' line, the first is on line " +
                                  std::to_string(m_.music_at.line));
        return file_word(cur, line, "a music file", m_.music, m_.music_at) &&
               end_of_line(cur, line);
    }

    bool read_length(LineCursor& cur, int line) {
        if (length_line_ != 0)
            return fail_plain(line, 1,
                              "expected one 'length' line, the first is on line " +
                                  std::to_string(length_line_));
        int column = 0;
        if (!time_word(cur, line, "a length", m_.length, &column)) return false;
        // Zero is a valid time for a part's start, so time_word lets it through and the length has
        // to refuse it itself.
        if (m_.length == 0) return fail(line, column, "a length above 0", "0");
        length_line_ = line;
        length_column_ = column;
        return end_of_line(cur, line);
    }

    bool read_aspect(LineCursor& cur, int line) {
        if (m_.aspect_at.line != 0)
            return fail_plain(line, 1,
                              "expected one 'aspect' line, the first is on line " +
                                  std::to_string(m_.aspect_at.line));
        const Word w = cur.next();
        std::string expected;
        // On failure `expected` holds the wording to show, which differs between a malformed shape
        // and one that is too narrow or too wide. A missing word arrives as empty text and is
        // reported as the end of the line.
        if (!manifest_read_aspect(w.text, m_.aspect, expected))
            return fail(line, w.column, expected, w.text);
        m_.aspect_at = {line, w.column};
        return end_of_line(cur, line);
    }

    bool read_part(LineCursor& cur, int line) {
        if (static_cast<int>(m_.parts.size()) >= MANIFEST_PART_MAX)
            return fail_plain(line, 1,
                              "expected at most " + std::to_string(MANIFEST_PART_MAX) + " parts");
        // Built apart and added only when every check has passed, so the back of the list is still
        // the previous part during the overlap check.
        ManifestPart p;
        int start_column = 0, end_column = 0;
        if (!file_word(cur, line, "a project file", p.project, p.project_at)) return false;
        if (!time_word(cur, line, "a start time", p.start, &start_column)) return false;
        if (!time_word(cur, line, "an end time", p.end, &end_column)) return false;
        if (p.end <= p.start)
            return fail(line, end_column, "an end time after the start " + std::to_string(p.start),
                        std::to_string(p.end));
        // Parts must be listed in time order. After a part ending at 5000, a start of 5000 or 6000
        // is accepted, the second leaving a gap, while 4999 is refused at the start word's column.
        if (!m_.parts.empty() && p.start < m_.parts.back().end) {
            const ManifestPart& before = m_.parts.back();
            return fail(line, start_column,
                        "a start time at or after " + std::to_string(before.end) +
                            ", where the part on line " + std::to_string(before.project_at.line) +
                            " ends",
                        std::to_string(p.start));
        }
        p.name.assign(cur.rest().text);
        m_.parts.push_back(std::move(p));
        return true;
    }

    bool read_shader(LineCursor& cur, int line) {
        const Word slot = cur.next();
        ManifestShader* s = nullptr;
        if (slot.text == "a" || slot.text == "A")
            s = &m_.shader_a;
        else if (slot.text == "b" || slot.text == "B")
            s = &m_.shader_b;
        else
            return fail(line, slot.column, "a shader slot 'a' or 'b'", slot.text);
        // The slot is tested before its files are read, since reading them would overwrite the
        // place of the first line that this message names.
        if (s->named())
            return fail_plain(line, slot.column,
                              "expected one 'shader' line per slot, slot " +
                                  std::string(slot.text) + " is on line " +
                                  std::to_string(s->vertex_at.line));
        return file_word(cur, line, "a vertex shader file", s->vertex, s->vertex_at) &&
               file_word(cur, line, "a fragment shader file", s->fragment, s->fragment_at) &&
               end_of_line(cur, line);
    }

    std::string_view file_;
    DemoManifest& m_;
    int length_line_ = 0, length_column_ = 0;
};

// Empty when the file opens for reading as the loaders open it; otherwise
// why not.
std::string open_problem(const std::string& name) {
    // An empty detail after a failed open is read as a missing file. manifest_check_files compares
    // the result with the exact text "no file", so the two must change together.
    LoadError error;
    std::FILE* f = sys_open_read(sys_resolve_path(name), &error);
    if (!f) return error.detail.empty() ? "no file" : error.detail;
    std::fclose(f);
    return {};
}

} // namespace

bool manifest_read_aspect(std::string_view text, DemoAspect& out, std::string& expected) {
    expected = "a shape WIDTH:HEIGHT such as 16:9 (whole numbers from 1 to " +
               std::to_string(MANIFEST_ASPECT_TERM_MAX) + ")";
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    // The split is at the first colon only; in "16:9:1" the second side is "9:1", whose colon then
    // fails the digit test.
    const std::string_view sides[2] = {text.substr(0, colon), text.substr(colon + 1)};
    int64_t terms[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        if (sides[k].empty()) return false;
        for (const char c : sides[k]) {
            if (c < '0' || c > '9') return false;
            terms[k] = terms[k] * 10 + (c - '0');
            // Checked per digit so that the term cannot overflow, however long the word is.
            if (terms[k] > MANIFEST_ASPECT_TERM_MAX) return false;
        }
        if (terms[k] == 0) return false;
    }
    // Cross-multiplying compares the ratio exactly, without division or rounding, once for too
    // wide and once for too tall. The terms are stored as written, not reduced: 32:18 stays 32:18.
    if (terms[0] > terms[1] * MANIFEST_ASPECT_RATIO_MAX ||
        terms[1] > terms[0] * MANIFEST_ASPECT_RATIO_MAX) {
        expected = "a shape from 1:" + std::to_string(MANIFEST_ASPECT_RATIO_MAX) + " to " +
                   std::to_string(MANIFEST_ASPECT_RATIO_MAX) + ":1";
        return false;
    }
    out = {static_cast<int32_t>(terms[0]), static_cast<int32_t>(terms[1])};
    return true;
}

// Parses into a local manifest and moves it to `out` only after finish succeeds, so on failure the
// caller's previous manifest is untouched. That is what lets a caller keep an old timeline when a
// new text has an error.
bool manifest_parse(std::string_view text, std::string_view file_name, DemoManifest& out,
                    std::string& error) {
    DemoManifest m;
    m.file.assign(file_name);
    Reader reader(file_name, m);
    int line = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        ++line;
        if (!reader.read_line(text.substr(pos, end - pos), line)) {
            error = reader.error;
            return false;
        }
        // Steps over the newline. A text that ends in a newline leaves the loop here without
        // counting one more empty line: "a\nb" and "a\nb\n" both have two lines.
        pos = end + 1;
    }
    if (!reader.finish(line)) {
        error = reader.error;
        return false;
    }
    out = std::move(m);
    return true;
}

// Reads and parses only; whether the named files exist is the job of manifest_check_files. The
// shown name, or the path when none is given, appears in every message and becomes the manifest's
// `file`.
bool manifest_load(const std::string& path, DemoManifest& out, std::string& error,
                   const std::string& shown_name) {
    const std::string& shown = shown_name.empty() ? path : shown_name;
    std::string text;
    LoadError read_error;
    if (!sys_read_file(path, text, &read_error, MANIFEST_BYTES_MAX)) {
        // errno tells a text over the size limit from other reads that ended early, so no call
        // that may change errno can go between the read and this test.
        if (read_error.code == RUNTIME_ERROR_READ_PAST_END && errno == EFBIG)
            error = sys_escape(shown) + ": expected a manifest of at most " +
                    std::to_string(MANIFEST_BYTES_MAX) + " bytes";
        else
            error = sys_escape(shown) + ": cannot be read: " + sys_open_failure(read_error);
        return false;
    }
    return manifest_parse(text, shown, out, error);
}

bool manifest_check_files(const DemoManifest& m, std::string& error) {
    // `may_be_missing`: a file whose absence is no error.
    auto check = [&](const std::string& name, const ManifestPlace& at, const char* what,
                     bool may_be_missing = false) {
        if (at.line == 0) return true;
        const std::string problem = open_problem(name);
        if (problem.empty() || (may_be_missing && problem == "no file")) return true;
        error = sys_escape(m.file) + ":" + std::to_string(at.line) + ":" +
                std::to_string(at.column) + ": expected " + what + ", found " +
                (problem == "no file" ? "no file '" + sys_shown_word(name) + "'"
                                      : "'" + sys_shown_word(name) + "': " + problem);
        return false;
    };
    // Music that is missing leaves the demo silent, as it does without a
    // manifest; the start says so (demo_check_music).
    if (!check(m.music, m.music_at, "a music file", true)) return false;
    for (const ManifestPart& p : m.parts)
        if (!check(p.project, p.project_at, "a project file")) return false;
    // A slot left out of the manifest is skipped; a named one needs both of its files. The first
    // problem found ends the check, in the order music, parts, shaders, whatever their order in
    // the text.
    for (const ManifestShader* s : {&m.shader_a, &m.shader_b}) {
        if (!s->named()) continue;
        if (!check(s->vertex, s->vertex_at, "a vertex shader file") ||
            !check(s->fragment, s->fragment_at, "a fragment shader file"))
            return false;
    }
    return true;
}
