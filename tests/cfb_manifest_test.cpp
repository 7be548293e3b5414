// The manifest zyt cfb unpack writes and pack reads back: a hostile file in
// the directory being packed must be refused whole, and what is accepted
// must write back to the same entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfb_manifest.h"

using zyt::cfb::EntryMeta;
using zyt::cfb::manifest_text;
using zyt::cfb::parse_manifest;

namespace {

std::string with_entry(const std::string &entry) {
    return "{\"zyt-cfb-manifest\": 1, \"entries\": [" + entry + "]}";
}

TEST(CfbManifest, RefusesWhatItCouldNotWriteBack) {
    const struct {
        const char *why;
        std::string text;
    } cases[] = {
        {"a stray continuation byte", with_entry("{\"path\": \"/a\x80\"}")},
        {"an overlong slash", with_entry("{\"path\": \"/\xC0\xAF\"}")},
        {"a surrogate in UTF-8", with_entry("{\"path\": \"/\xED\xA0\x80\"}")},
        {"a character cut short by the quote", with_entry("{\"path\": \"/\xE2\x82\"}")},
        {"not UTF-8 in the type", with_entry("{\"path\": \"/\", \"type\": \"r\xFFoot\"}")},
        {"version -1", "{\"zyt-cfb-manifest\": -1, \"entries\": []}"},
        {"version 1.5", "{\"zyt-cfb-manifest\": 1.5, \"entries\": []}"},
        {"nested past the bound", with_entry("{\"path\": \"/\", \"x\": [[[[[[[[[]]]]]]]]]}")},
    };
    for (const auto &c : cases) {
        std::vector<EntryMeta> entries;
        std::string error;
        EXPECT_FALSE(parse_manifest(c.text, entries, error)) << c.why;
        EXPECT_FALSE(error.empty()) << c.why;
    }
}

TEST(CfbManifest, WhatItAcceptsWritesBackTheSame) {
    std::vector<EntryMeta> entries;
    std::string error;
    // A multi-byte path as it stands, and a type that needs escapes.
    ASSERT_TRUE(parse_manifest(with_entry("{\"path\": \"/Gr\xC3\xBC\xC3\x9F" "e/\xF0\x9F\x98\x80\", "
                                          "\"type\": \"a\\\"b\\\\c\\n\", \"state\": 7}"),
                               entries, error))
        << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "/Gr\xC3\xBC\xC3\x9F" "e/\xF0\x9F\x98\x80");
    EXPECT_EQ(entries[0].type, "a\"b\\c\n");

    const std::string text = manifest_text(entries);
    std::vector<EntryMeta> back;
    ASSERT_TRUE(parse_manifest(text, back, error)) << error << "\n" << text;
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].path, entries[0].path);
    EXPECT_EQ(back[0].type, entries[0].type);
    EXPECT_EQ(back[0].state, 7u);
    EXPECT_EQ(manifest_text(back), text);
}

// Every value is held until the document ends: a manifest of tiny values
// in a member pack does not read must not take memory without end.
TEST(CfbManifest, RefusesMoreValuesThanAnyManifestHolds) {
    std::string many = "{\"zyt-cfb-manifest\": 1, \"entries\": [], \"x\": [0";
    for (size_t i = 0; i < (size_t{1} << 22); ++i) many += ",0";
    many += "]}";
    std::vector<EntryMeta> entries;
    std::string error;
    EXPECT_FALSE(parse_manifest(many, entries, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
