#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engines/BackupSummary.h"

namespace {

// Texts as a backup lists them (long shared beginnings), with the cases the
// front coding must survive: an empty text, a text that is the beginning of
// the one before, one that shares nothing, and one given twice in a row.
std::vector<std::string> paths(std::size_t n) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 29 == 5)
            texts.emplace_back();
        else if (i % 31 == 7 && !texts.empty())
            texts.push_back(texts.back().substr(0, texts.back().size() / 2));
        else if (i % 37 == 3)
            texts.push_back("Other/" + std::to_string(i));
        else if (i % 41 == 9 && !texts.empty())
            texts.push_back(texts.back());
        else
            texts.push_back("Acct/INBOX/2024/2024-03-0" + std::to_string(i % 9 + 1) + " Message " +
                            std::to_string(i / 3) + " " + std::to_string(i) + ".eml");
    }
    return texts;
}

}  // namespace

// Read in order, by index (across the points where a text is kept whole) and
// compared whole, the list gives back what was put in, for lists shorter and
// longer than the distance between whole texts.
TEST(TextList, GivesBackEveryTextByWalkAndByIndex) {
    for (const std::size_t n : {0u, 1u, 63u, 64u, 65u, 129u, 1000u}) {
        SCOPED_TRACE(n);
        const auto texts = paths(n);
        bx::TextList list;
        for (const auto& t : texts) list.push_back(t);
        EXPECT_EQ(list.size(), n);
        EXPECT_EQ(list, texts);

        std::vector<std::string> walked;
        for (const auto& t : list) walked.push_back(t);
        EXPECT_EQ(walked, texts);
        for (std::size_t i = n; i-- > 0;) EXPECT_EQ(list[i], texts[i]) << i;

        // Each text read twice, and every third one passed over unread.
        std::size_t i = 0;
        for (auto it = list.begin(); it != list.end(); ++it, ++i) {
            if (i % 3 == 1) continue;
            EXPECT_EQ(*it, texts[i]) << i;
            EXPECT_EQ(*it, texts[i]) << i;
        }
        EXPECT_EQ(i, n);
    }
}
