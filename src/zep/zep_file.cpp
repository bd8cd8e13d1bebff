// The project file layout: a 284-byte header, the scene and layer-set
// paths as 256-byte short strings, the 304-byte operator records, then the
// 24-byte keys of each operator in turn. Little-endian, no magic number.
#include "zep/zep.h"

#include "runtime/runtime.h"

#include <cstdio>
#include <cstring>

namespace {

// Reads forward through a borrowed buffer, which must outlive the cursor. Failure is sticky: once
// a read asks for more than is left, later reads give 0 or an empty string, so zep_decode can read
// a run of fields and test `failed` once afterwards.
struct Cursor {
    const uint8_t* p;
    size_t left;
    bool failed = false;
    bool take(size_t n, const uint8_t*& out) {
        // Comparing before moving keeps `p` inside the buffer. A refused read consumes nothing and
        // leaves `out` unset, so callers must test the result before using the pointer.
        if (failed || n > left) {
            failed = true;
            return false;
        }
        out = p;
        p += n;
        left -= n;
        return true;
    }
    int32_t i32() {
        const uint8_t* b;
        // 0 is also a legal value in the file; only `failed` tells the two apart.
        if (!take(4, b)) return 0;
        // Each byte is widened to unsigned before its shift, since a byte of 0x80 or more shifted
        // by 24 would not fit an int. The bytes FE FF FF FF give -2 on a host of either byte
        // order.
        return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                    static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    }
    // A short string's characters; the bytes after them, up to the last
    // non-zero one, go to `rest`.
    std::string short_string(std::string& rest) {
        const uint8_t* b;
        rest.clear();
        if (!take(ZEP_PATH_SIZE, b)) return {};
        size_t end = ZEP_PATH_SIZE;
        // `end` stops at 1 + b[0], so the length never eats into the characters. With length 3 and
        // the last non-zero byte at index 9, `end` is 10 and `rest` gets the 10 - 1 - 3 = 6 bytes
        // from index 4. With length 255 the loop does not run and `rest` stays empty.
        while (end > 1u + b[0] && b[end - 1] == 0)
            --end;
        rest.assign(reinterpret_cast<const char*>(b + 1 + b[0]), end - 1 - b[0]);
        return std::string(reinterpret_cast<const char*>(b + 1), b[0]);
    }
};

void put_i32(std::vector<uint8_t>& out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// The length byte, up to 255 characters, then as much of `rest` as fits
// and zeros to 256 bytes.
void put_short_string(std::vector<uint8_t>& out, const std::string& s,
                      const std::string& rest = {}) {
    // Characters past the 255th are dropped, because the length has one byte. The string has
    // priority over `rest`: 3 characters and a rest of 6 leave 255 - 3 - 6 = 246 zeros, 256 bytes
    // with the length byte.
    const size_t n = s.size() < 255 ? s.size() : 255;
    const size_t r = rest.size() < 255 - n ? rest.size() : 255 - n;
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(r));
    out.insert(out.end(), 255 - n - r, 0);
}

// The rest lists may be shorter than the path lists, as when a path was added without one. The
// shared empty string is static so that the returned reference stays valid.
const std::string& rest_of(const std::vector<std::string>& rests, size_t i) {
    static const std::string none;
    return i < rests.size() ? rests[i] : none;
}

// True when `count` records of `size` bytes fit in what is left.
bool fits(int64_t count, size_t size, size_t left) {
    // Dividing avoids a product that could overflow. With 1000 bytes left and 256-byte records,
    // 1000 / 256 = 3, so 3 fit and 4 do not. The sign is tested first, as a negative count would
    // turn huge when cast.
    return count >= 0 && static_cast<uint64_t>(count) <= left / size;
}

} // namespace

std::string zep_file_name_of(std::string_view path) {
    if (path.size() < 2) return std::string(path);
    // The search starts at the last character but one, so a final separator stays in the result:
    // "a/b/" gives "b/". The size test above also keeps size() - 1 from wrapping on an empty path.
    for (size_t i = path.size() - 1; i-- > 0;)
        if (path[i] == '\\' || path[i] == '/') return std::string(path.substr(i + 1));
    return std::string(path);
}

bool zep_is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

// Must write the same fields in the same order as zep_decode reads them. The counts are taken from
// the vectors, and the rests, the padding and the trailing bytes are written back, so a decoded
// file encodes to the bytes it came from.
std::vector<uint8_t> zep_encode(const ZepFile& f) {
    std::vector<uint8_t> out;
    put_short_string(out, f.name, f.name_rest);
    for (int32_t r : f.reserved) put_i32(out, r);
    put_i32(out, static_cast<int32_t>(f.scene_paths.size()));
    put_i32(out, static_cast<int32_t>(f.interface_paths.size()));
    put_i32(out, static_cast<int32_t>(f.operators.size()));
    for (size_t i = 0; i < f.scene_paths.size(); ++i)
        put_short_string(out, f.scene_paths[i], rest_of(f.scene_path_rests, i));
    for (size_t i = 0; i < f.interface_paths.size(); ++i)
        put_short_string(out, f.interface_paths[i], rest_of(f.interface_path_rests, i));
    for (const ZepFile::Operator& op : f.operators) {
        put_i32(out, op.kind);
        put_i32(out, op.target);
        out.insert(out.end(), op.params, op.params + 32);
        put_i32(out, op.keys_word); // the keys pointer: any value
        put_i32(out, static_cast<int32_t>(op.keys.size()));
        put_short_string(out, op.label, op.label_rest);
    }
    // Keys need a second pass because they follow the last operator record. No offset is stored:
    // if the first two operators have 2 and 3 keys, the third one's keys begin 5 * 24 = 120 bytes
    // into the key area.
    for (const ZepFile::Operator& op : f.operators) {
        for (const ZEP_Key& k : op.keys) {
            put_i32(out, k.start);
            put_i32(out, k.end);
            out.push_back(k.curve);
            out.insert(out.end(), k.padding, k.padding + 3);
            put_i32(out, k.from_value);
            put_i32(out, k.mid_value);
            put_i32(out, k.to_value);
        }
    }
    out.insert(out.end(), f.trailing.begin(), f.trailing.end());
    return out;
}

// Clears `f` first and fills it as it reads, so after a false return `f` holds a partial project
// and `error` says why. On success everything is copied out and `data` may go away.
bool zep_decode(const uint8_t* data, size_t size, ZepFile& f, std::string& error) {
    f = ZepFile{};
    Cursor c{data, size};
    f.name = c.short_string(f.name_rest);
    for (int32_t& r : f.reserved) r = c.i32();
    // The three counts are read left to right, in file order; reordering the declarators would
    // swap them.
    const int32_t scenes = c.i32(), interfaces = c.i32(), operators = c.i32();
    if (c.failed) {
        error = "the file ends inside its header";
        return false;
    }
    // Counts are checked before any resize, so a damaged one cannot ask for a huge allocation. The
    // sum is taken in 64 bits so two large counts cannot overflow. Interfaces need their own sign
    // test: 3 scenes and -1 interfaces would add up to a plausible 2.
    if (!fits(scenes, ZEP_PATH_SIZE, c.left) ||
        !fits(static_cast<int64_t>(scenes) + interfaces, ZEP_PATH_SIZE, c.left) || interfaces < 0) {
        error = "the file cannot hold its " + std::to_string(scenes) + " scene and " +
                std::to_string(interfaces) + " layer-set paths";
        return false;
    }
    f.scene_paths.resize(static_cast<size_t>(scenes));
    f.scene_path_rests.resize(f.scene_paths.size());
    for (size_t i = 0; i < f.scene_paths.size(); ++i)
        f.scene_paths[i] = c.short_string(f.scene_path_rests[i]);
    f.interface_paths.resize(static_cast<size_t>(interfaces));
    f.interface_path_rests.resize(f.interface_paths.size());
    for (size_t i = 0; i < f.interface_paths.size(); ++i)
        f.interface_paths[i] = c.short_string(f.interface_path_rests[i]);
    if (!fits(operators, ZEP_OPERATOR_SIZE, c.left)) {
        error = "the file cannot hold its " + std::to_string(operators) + " operators";
        return false;
    }
    f.operators.resize(static_cast<size_t>(operators));
    // Each count sits in its operator's record, but the keys come only after all the records, so
    // the counts wait here.
    std::vector<int32_t> key_counts;
    key_counts.reserve(f.operators.size());
    for (ZepFile::Operator& op : f.operators) {
        op.kind = c.i32();
        op.target = c.i32();
        const uint8_t* p;
        if (c.take(32, p)) std::memcpy(op.params, p, 32);
        op.keys_word = c.i32(); // the keys pointer of the writing program
        key_counts.push_back(c.i32());
        op.label = c.short_string(op.label_rest);
    }
    for (size_t i = 0; i < f.operators.size() && !c.failed; ++i) {
        // What is left has already shrunk by the keys of earlier operators, so each count is
        // judged against its own share.
        if (!fits(key_counts[i], ZEP_KEY_SIZE, c.left)) {
            error = "operator " + std::to_string(i) + " announces " + std::to_string(key_counts[i]) +
                    " keys that the file cannot hold";
            return false;
        }
        std::vector<ZEP_Key>& keys = f.operators[i].keys;
        keys.resize(static_cast<size_t>(key_counts[i]));
        for (ZEP_Key& k : keys) {
            k.start = c.i32();
            k.end = c.i32();
            const uint8_t* b;
            if (c.take(4, b)) {
                k.curve = b[0];
                std::memcpy(k.padding, b + 1, 3);
            }
            k.from_value = c.i32();
            k.mid_value = c.i32();
            k.to_value = c.i32();
        }
    }
    // The checks on counts promise enough bytes only while the size constants equal what the loops
    // read: 4 + 4 + 32 + 4 + 4 + 256 = 304 for an operator. Should the two drift apart, the sticky
    // flag reports it here.
    if (c.failed) {
        error = "the file ends before all its records";
        return false;
    }
    f.trailing.assign(c.p, c.p + c.left);
    return true;
}

bool zep_save(const ZepFile& file, const std::string& path, LoadError* error) {
    const std::vector<uint8_t> bytes = zep_encode(file);
    return sys_write_file(path, bytes.data(), bytes.size(), error);
}
