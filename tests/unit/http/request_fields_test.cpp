// Looking up a request's header fields by name or by known field: the same answers the fields'
// own index gives, for a table of names.
#include <gtest/gtest.h>

#include <string>

#include "http/field_arena.h"
#include "http/request.h"

using namespace zephra::http;
namespace bhttp = boost::beast::http;

TEST(RequestFields, LookupsAgreeWithTheFieldsOwnIndex) {
    FieldArena arena;
    RequestFields fields{FieldAllocator<char>(&arena)};
    fields.insert("Host", "127.0.0.1");
    fields.insert("authorization", "Bearer first");
    fields.insert("X-Custom-Thing", "a");
    fields.insert("AUTHORIZATION", "Bearer second");
    fields.insert("Accept-Encoding", "gzip");
    fields.insert("X-Empty", "");
    const char* names[] = {"Host",
                           "host",
                           "Authorization",
                           "AUTHORIZATION",
                           "x-custom-thing",
                           "X-Empty",
                           "Accept-Encoding",
                           "Accept",
                           "Hos",
                           "Hostx",
                           "",
                           "Authorizatio"};
    for (const char* name : names) {
        const auto it = fields.find(name);
        const std::string expected = it == fields.end() ? "" : std::string(it->value());
        EXPECT_EQ(fieldValue(fields, std::string_view(name)), expected) << name;
    }
    // The first of two fields of one name, as sent.
    EXPECT_EQ(fieldValue(fields, "Authorization"), "Bearer first");
    EXPECT_EQ(fieldValue(fields, bhttp::field::authorization), "Bearer first");
    EXPECT_EQ(fieldValue(fields, bhttp::field::accept_encoding), "gzip");
    EXPECT_EQ(fieldValue(fields, bhttp::field::host), "127.0.0.1");
    EXPECT_EQ(fieldValue(fields, bhttp::field::transfer_encoding), "");
    EXPECT_EQ(fieldValue(fields, bhttp::field::expect), "");
}
