// Editing project text in place: one operator's parameters and keys
// changed by rewriting only the lines that say them.
//
// An operator's lines run from its `operator` line to the next `operator`
// or `trailing` line. Its key lines are its keys in order; a parameter's
// line starts with the field's word; `raw` lines set the bytes no word
// gives back. A changed key rewrites its own line; a changed field
// rewrites, adds or drops the line of that field alone; changed raw bytes
// replace the operator's raw lines. A rewritten line keeps its indentation
// and its comment. Hand-written text may say a byte twice (a named line
// and a raw line over it): when the rewritten lines do not compile into
// the edited layout, the operator's parameter lines are written afresh in
// zep_text_write's form instead, its comments and key lines left alone.
#include "zep/zep.h"

#include "runtime/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The first word of a line: "" for a blank or comment line.
std::string first_word(const std::string& line) {
    size_t i = line.find_first_not_of(" \t\r");
    if (i == std::string::npos || line[i] == '#' || line[i] == '"') return {};
    const size_t end = line.find_first_of(" \t\r#\"", i);
    return line.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

// A line split around its content: the indentation, and the comment with
// the blanks before it plus a final '\r'.
struct LineParts {
    std::string indent, tail;
};
LineParts parts_of(const std::string& line) {
    LineParts p;
    const size_t start = line.find_first_not_of(" \t");
    p.indent = line.substr(0, start == std::string::npos ? line.size() : start);
    // Key and parameter lines hold no strings, so the first '#' starts the comment.
    size_t cut = line.find('#');
    if (cut == std::string::npos) cut = line.size();
    while (cut > p.indent.size() &&
           (line[cut - 1] == ' ' || line[cut - 1] == '\t' || line[cut - 1] == '\r'))
        --cut;
    p.tail = line.substr(cut);
    if (!line.empty() && line.back() == '\r' && (p.tail.empty() || p.tail.back() != '\r'))
        p.tail += '\r';
    return p;
}

// `content` in place of the line's content, its indentation and comment kept.
std::string rewritten(const std::string& line, const std::string& content) {
    const LineParts p = parts_of(line);
    return p.indent + content + p.tail;
}

// The lines [begin, end) of operator `index`: up to the next `operator`
// line. A `trailing` line among them belongs to the file, and the lines
// after it still to the operator, as the reader takes them.
struct Region {
    size_t begin = 0, end = 0;
};
bool region_of(const std::vector<std::string>& lines, size_t index, Region& r) {
    size_t seen = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (first_word(lines[i]) != "operator") continue;
        if (seen++ != index) continue;
        r.begin = i;
        r.end = i + 1;
        while (r.end < lines.size()) {
            const std::string w = first_word(lines[r.end]);
            if (w == "operator") break;
            ++r.end;
        }
        return true;
    }
    return false;
}

// The lines of the region that start with `word`, in order.
std::vector<size_t> lines_saying(const std::vector<std::string>& lines, const Region& r,
                                 const std::string& word) {
    std::vector<size_t> found;
    for (size_t i = r.begin + 1; i < r.end; ++i)
        if (first_word(lines[i]) == word) found.push_back(i);
    return found;
}

bool is_param_word(const std::string& w, const ZepKind* kind) {
    if (w == "raw") return true;
    if (!kind) return false;
    for (const ZepParamField& f : kind->params)
        if (w == f.name) return true;
    return false;
}

// Where a new parameter line goes: after the operator's last target or
// parameter line, else after its `operator` line; with the indentation
// of its other lines.
size_t insertion_point(const std::vector<std::string>& lines, const Region& r,
                       const ZepKind* kind) {
    size_t at = r.begin + 1;
    for (size_t i = r.begin + 1; i < r.end; ++i) {
        const std::string w = first_word(lines[i]);
        if (w == "target" || is_param_word(w, kind)) at = i + 1;
    }
    return at;
}

std::string indent_of(const std::vector<std::string>& lines, const Region& r) {
    for (size_t i = r.begin + 1; i < r.end; ++i)
        if (!first_word(lines[i]).empty()) return parts_of(lines[i]).indent;
    return "    ";
}

std::string line_ending(const std::vector<std::string>& lines) {
    return !lines.empty() && !lines[0].empty() && lines[0].back() == '\r' ? "\r" : "";
}

// The line of each word among parameter lines ("colour" -> "colour 1 2 3"),
// and the raw lines.
struct ParamLines {
    std::vector<std::pair<std::string, std::string>> named;
    std::vector<std::string> raw;
    const std::string* find(const std::string& word) const {
        for (const auto& [w, line] : named)
            if (w == word) return &line;
        return nullptr;
    }
};
ParamLines param_lines(int32_t kind, const uint8_t* params) {
    ParamLines out;
    for (const std::string& line : zep_param_lines(kind, params)) {
        const std::string w = first_word(line);
        if (w == "raw")
            out.raw.push_back(line);
        else
            out.named.emplace_back(w, line);
    }
    return out;
}

// Rewrites the parameter lines of the operator in `r` from `before` to
// `after`, line by line.
void edit_params(std::vector<std::string>& lines, size_t index, int32_t kind, const uint8_t* before,
                 const uint8_t* after) {
    const ZepKind* entry = zep_kind(kind);
    const ParamLines old_lines = param_lines(kind, before), new_lines = param_lines(kind, after);
    Region r;
    if (entry)
        for (const ZepParamField& f : entry->params) {
            const std::string* was = old_lines.find(f.name);
            const std::string* now = new_lines.find(f.name);
            if ((!was && !now) || (was && now && *was == *now)) continue;
            region_of(lines, index, r);
            std::vector<size_t> at = lines_saying(lines, r, f.name);
            if (now && !at.empty()) {
                lines[at.back()] = rewritten(lines[at.back()], *now); // the last one counts
                at.pop_back();
            } else if (now) {
                lines.insert(lines.begin() +
                                 static_cast<std::ptrdiff_t>(insertion_point(lines, r, entry)),
                             indent_of(lines, r) + *now + line_ending(lines));
            }
            // A field no longer said (a flag now 0), or said again before its last line.
            for (auto i = at.rbegin(); i != at.rend(); ++i)
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*i));
        }
    if (old_lines.raw == new_lines.raw) return;
    region_of(lines, index, r);
    const std::vector<size_t> raw = lines_saying(lines, r, "raw");
    std::string indent = indent_of(lines, r), ending = line_ending(lines);
    size_t at = raw.empty() ? insertion_point(lines, r, entry) : raw.front();
    if (!raw.empty()) {
        const LineParts p = parts_of(lines[raw.front()]);
        indent = p.indent;
    }
    for (auto i = raw.rbegin(); i != raw.rend(); ++i)
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*i));
    for (const std::string& line : new_lines.raw)
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at++), indent + line + ending);
}

// The operator's parameter lines dropped and written afresh after its
// target line (or its `operator` line).
void rewrite_params(std::vector<std::string>& lines, size_t index, int32_t kind,
                    const uint8_t* params) {
    const ZepKind* entry = zep_kind(kind);
    Region r;
    region_of(lines, index, r);
    const std::string indent = indent_of(lines, r), ending = line_ending(lines);
    for (size_t i = r.end; i-- > r.begin + 1;)
        if (is_param_word(first_word(lines[i]), entry))
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    region_of(lines, index, r);
    size_t at = r.begin + 1;
    for (size_t i = r.begin + 1; i < r.end; ++i)
        if (first_word(lines[i]) == "target") at = i + 1;
    for (const std::string& line : zep_param_lines(kind, params))
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at++), indent + line + ending);
}

std::string joined(const std::vector<std::string>& lines, bool final_newline) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || final_newline) text += '\n';
    }
    return text;
}

// True when `lines` compile into exactly `layout`.
bool compiles_to(const std::vector<std::string>& lines, const std::string& file_name,
                 const ZepFile& layout) {
    ZepFile compiled;
    LoadError error;
    return zep_text_read(joined(lines, true), file_name, compiled, &error) &&
           zep_encode(compiled) == zep_encode(layout);
}

bool same_key(const ZEP_Key& a, const ZEP_Key& b) {
    return a.start == b.start && a.end == b.end && a.curve == b.curve &&
           std::memcmp(a.padding, b.padding, sizeof(a.padding)) == 0 &&
           a.from_value == b.from_value && a.mid_value == b.mid_value && a.to_value == b.to_value;
}

void split_lines(std::string_view text, ZepTextDoc& doc) {
    doc.lines.clear();
    doc.final_newline = text.empty() || text.back() == '\n';
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t eol = std::min(text.find('\n', pos), text.size());
        doc.lines.emplace_back(text.substr(pos, eol - pos));
        pos = eol + 1;
    }
}

// A file's new bytes in a temporary file beside it (beside the file a
// symbolic link names), ready to be renamed over it.
struct Staged {
    std::string target, temporary;
};
bool stage(const std::string& path, const void* data, size_t size, Staged& staged,
           LoadError* error) {
    staged.target = path;
    if (char* real = realpath(path.c_str(), nullptr)) {
        staged.target = real;
        std::free(real);
    }
    staged.temporary = sys_temporary_path(staged.target);
    return sys_write_file(staged.temporary, data, size, error);
}

} // namespace

bool zep_doc_open(ZepTextDoc& doc, std::string_view text, const std::string& file_name,
                  LoadError* error) {
    doc = ZepTextDoc{};
    if (!zep_text_read(text, file_name, doc.layout, error)) return false;
    doc.file_name = file_name;
    split_lines(text, doc);
    doc.saved = doc.lines;
    return true;
}

void zep_doc_from_layout(ZepTextDoc& doc, const ZepFile& layout, const std::string& file_name) {
    doc = ZepTextDoc{};
    doc.file_name = file_name;
    doc.layout = layout;
    split_lines(zep_text_write(layout), doc);
    doc.saved = {"# not saved yet"}; // differs from any text the writer makes
}

std::string zep_doc_text(const ZepTextDoc& doc) {
    return joined(doc.lines, doc.final_newline);
}

bool zep_doc_set_operator(ZepTextDoc& doc, size_t index, const ZepFile::Operator& op, bool merge,
                          std::string* error) {
    auto refuse = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (index >= doc.layout.operators.size()) return refuse("no operator " + std::to_string(index));
    const ZepFile::Operator& old = doc.layout.operators[index];
    if (op.kind != old.kind || op.target != old.target || op.label != old.label ||
        op.label_rest != old.label_rest || op.keys_word != old.keys_word ||
        op.keys.size() != old.keys.size())
        return refuse("only the parameters and keys of an operator change here");

    ZepFile edited = doc.layout;
    edited.operators[index] = op;
    std::vector<std::string> lines = doc.lines;
    Region r;
    if (!region_of(lines, index, r))
        return refuse("operator " + std::to_string(index) + " has no line");
    const std::vector<size_t> key_lines = lines_saying(lines, r, "key");
    if (key_lines.size() != op.keys.size()) return refuse("the key lines do not match the keys");
    for (size_t j = 0; j < op.keys.size(); ++j)
        if (!same_key(op.keys[j], old.keys[j]))
            lines[key_lines[j]] = rewritten(lines[key_lines[j]], zep_key_line(op.keys[j]));
    if (std::memcmp(op.params, old.params, ZEP_PARAM_SIZE) != 0) {
        edit_params(lines, index, op.kind, old.params, op.params);
        if (!compiles_to(lines, doc.file_name, edited))
            rewrite_params(lines, index, op.kind, op.params);
    }
    if (!compiles_to(lines, doc.file_name, edited))
        return refuse("the edited lines do not give the edited operator");

    if (!merge || doc.undo.empty()) doc.undo.push_back({doc.lines, doc.layout});
    doc.redo.clear();
    doc.lines = std::move(lines);
    doc.layout = std::move(edited);
    return true;
}

bool zep_doc_undo(ZepTextDoc& doc) {
    if (doc.undo.empty()) return false;
    doc.redo.push_back({std::move(doc.lines), std::move(doc.layout)});
    doc.lines = std::move(doc.undo.back().lines);
    doc.layout = std::move(doc.undo.back().layout);
    doc.undo.pop_back();
    return true;
}

bool zep_doc_redo(ZepTextDoc& doc) {
    if (doc.redo.empty()) return false;
    doc.undo.push_back({std::move(doc.lines), std::move(doc.layout)});
    doc.lines = std::move(doc.redo.back().lines);
    doc.layout = std::move(doc.redo.back().layout);
    doc.redo.pop_back();
    return true;
}

bool zep_doc_modified(const ZepTextDoc& doc) {
    return doc.lines != doc.saved;
}

bool zep_doc_save(ZepTextDoc& doc, const std::string& text_path, const std::string& project_path,
                  LoadError* error) {
    // The project file is what the saved text builds into, as the tool builds it.
    const std::string text = zep_doc_text(doc);
    ZepFile built;
    if (!zep_text_read(text, text_path, built, error)) return false;
    const std::vector<uint8_t> bytes = zep_encode(built);
    Staged staged_text, staged_project;
    if (!stage(text_path, text.data(), text.size(), staged_text, error)) return false;
    if (!stage(project_path, bytes.data(), bytes.size(), staged_project, error)) {
        unlink(staged_text.temporary.c_str());
        return false;
    }
    // Both are whole on the disk; the renames replace them.
    for (const Staged* s : {&staged_text, &staged_project}) {
        if (std::rename(s->temporary.c_str(), s->target.c_str()) != 0) {
            const int reason = errno;
            unlink(staged_text.temporary.c_str());
            unlink(staged_project.temporary.c_str());
            if (error)
                *error =
                    LoadError{RUNTIME_ERROR_DISK_WRITE, s->target, 0, 0,
                              std::string("cannot replace the file: ") + std::strerror(reason)};
            return false;
        }
        sys_sync_folder_of(s->target);
    }
    doc.saved = doc.lines;
    return true;
}

bool zep_doc_apply(const ZepTextDoc& doc, ZEP_Project& project) {
    const std::vector<ZepFile::Operator>& ops = doc.layout.operators;
    if (project.operator_count < 0 || static_cast<size_t>(project.operator_count) != ops.size())
        return false;
    for (size_t i = 0; i < ops.size(); ++i)
        if (project.operators[i].kind != ops[i].kind || project.operators[i].key_count < 0 ||
            static_cast<size_t>(project.operators[i].key_count) != ops[i].keys.size())
            return false;
    for (size_t i = 0; i < ops.size(); ++i) {
        ZEP_Operator& op = project.operators[i];
        std::memcpy(op.params, ops[i].params, ZEP_PARAM_SIZE);
        for (size_t j = 0; j < ops[i].keys.size(); ++j)
            op.keys[j] = ops[i].keys[j];
    }
    return true;
}
