/*
 * Turns six text fields into one compressed blob and back, and serves single fields of such a blob
 * to SQL. Packing puts a header of fixed-width lengths ahead of the field bytes; unpacking checks
 * each length against the inflated size before it copies. The SQL function keeps the last blob it
 * unpacked, one per registration, so reading several columns of one row inflates it once.
 */
#include "search/stored_text.h"

#include <sqlite3.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace zephra::search {

namespace {

// Low byte first, whatever the machine's own order: 300 is written as 2C 01 00 00.
void putLength(std::string& out, std::uint32_t n) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(n >> shift & 0xFF);
}

// Needs four bytes at `at`, which the callers check. Without the unsigned cast, a byte such as
// 0xFF could sign-extend and overwrite the higher bits already gathered.
std::uint32_t getLength(std::string_view in, std::size_t at) {
    std::uint32_t n = 0;
    for (int k = 3; k >= 0; --k) {
        n = n << 8 | static_cast<unsigned char>(in[at + static_cast<std::size_t>(k)]);
    }
    return n;
}

// The last blob unpacked on a connection and its fields: FTS5 asks for a row's columns one by
// one.
struct LastUnpacked {
    std::string blob;
    std::array<std::string, kStoredFields> fields;
};

void storedField(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc != 2) {
        sqlite3_result_error(context, "stored_field needs a body and a field", -1);
        return;
    }
    const int index = sqlite3_value_int(argv[1]);
    if (index < 0 || index >= static_cast<int>(kStoredFields)) {
        sqlite3_result_null(context);
        return;
    }
    // Fetched before its size, since SQLite may convert the value here and the size must describe
    // the result.
    const auto* data = static_cast<const char*>(sqlite3_value_blob(argv[0]));
    const std::string_view blob(data ? data : "",
                                static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    auto* last = static_cast<LastUnpacked*>(sqlite3_user_data(context));
    if (last->blob != blob) {
        try {
            last->fields = unpackFields(blob);
            last->blob.assign(blob);
        } catch (const std::exception& e) {
            last->blob.clear();
            sqlite3_result_error(context, e.what(), -1);
            return;
        }
    }
    const std::string& field = last->fields[static_cast<std::size_t>(index)];
    // SQLITE_TRANSIENT makes SQLite take its own copy, because unpacking another blob replaces
    // these fields.
    sqlite3_result_text(context, field.data(), static_cast<int>(field.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::string packFields(const std::array<std::string_view, kStoredFields>& fields) {
    std::string plain;
    std::size_t total = 0;
    for (std::string_view f : fields) total += f.size();
    plain.reserve(total + 4 * kStoredFields);
    for (std::string_view f : fields) putLength(plain, static_cast<std::uint32_t>(f.size()));
    for (std::string_view f : fields) plain.append(f);
    // The plain size first, for the reader's buffer, then the compressed bytes.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string out;
    putLength(out, static_cast<std::uint32_t>(plain.size()));
    out.resize(4 + size);
    if (compress2(reinterpret_cast<Bytef*>(out.data() + 4), &size,
                  reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()),
                  Z_BEST_SPEED) != Z_OK) {
        throw std::runtime_error("cannot compress the text");
    }
    out.resize(4 + size);
    return out;
}

std::array<std::string, kStoredFields> unpackFields(std::string_view blob) {
    if (blob.size() < 4) throw std::runtime_error("stored text too short");
    const std::uint32_t plainSize = getLength(blob, 0);
    // The size is read from the blob itself, so it is bounded before memory is taken: 24 bytes for
    // the lengths at least, 64 MiB at most.
    if (plainSize < 4 * kStoredFields || plainSize > (64U << 20)) {
        throw std::runtime_error("stored text of a wrong size");
    }
    std::string plain(plainSize, '\0');
    uLongf size = plainSize;
    if (uncompress(reinterpret_cast<Bytef*>(plain.data()), &size,
                   reinterpret_cast<const Bytef*>(blob.data() + 4),
                   static_cast<uLong>(blob.size() - 4)) != Z_OK ||
        size != plainSize) {
        throw std::runtime_error("stored text damaged");
    }
    std::array<std::string, kStoredFields> fields;
    // Field bytes follow the 24 bytes of lengths. With fields of 2, 1 and four times 0 bytes,
    // plain holds 27 bytes and the copies start at 24, 26 and then 27.
    std::size_t at = 4 * kStoredFields;
    for (std::size_t k = 0; k < kStoredFields; ++k) {
        const std::uint32_t n = getLength(plain, 4 * k);
        if (at + n > plain.size()) throw std::runtime_error("stored text damaged");
        fields[k].assign(plain, at, n);
        at += n;
    }
    return fields;
}

void registerStoredText(sqlite3* db) {
    // SQLite owns this from the call on and runs the deleter even when registration fails, so the
    // error path must not delete it again.
    auto* last = new LastUnpacked;
    if (sqlite3_create_function_v2(
            db, "stored_field", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, last, storedField, nullptr,
            nullptr, [](void* p) { delete static_cast<LastUnpacked*>(p); }) != SQLITE_OK) {
        throw std::runtime_error("cannot register stored_field");
    }
}

}  // namespace zephra::search
