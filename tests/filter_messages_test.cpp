// The reporting path: severities, kinds, answers and the second call
// after an answered status poll.
#include "zyt/messages.h"

#include <gtest/gtest.h>

#include "filter_host.h"

namespace {

// Chains setup_ to status_ to recorder_, so a report sent through setup_ ends up in
// recorder_.reports and gets recorder_.answer as its reply. A test can cut the chain by nulling
// either pointer.
class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        status_ = recorder_.record();
        setup_.lpStatus = &status_;
    }
    Recorder recorder_;
    StatusRecord status_{};
    FilterSetup setup_{};
};

// What a host sees of each kind of report: the grade travels with the code
// (the module's own failures are plain errors, a warning and a notice keep
// their grades), and any nonzero answer counts as yes.
TEST_F(Reports, KindsCodesSeveritiesAndAnswers) {
    recorder_.answer = 5;
    EXPECT_EQ(ZYT_GEN_ERROR(&setup_, 10), ZYT_ANSWERED);
    recorder_.answer = 0;
    EXPECT_EQ(ZYT_GEN_ERROR(&setup_, 784), 0);
    recorder_.answer = -1;
    EXPECT_EQ(ZYT_ASK_YESNO(&setup_, 4867), ZYT_ANSWERED);
    ZYT_MESSAGE(&setup_, 27, 11, 22);

    ASSERT_EQ(recorder_.reports.size(), 4u);
    const int32_t kinds[] = {3, 3, 2, 1};
    const int32_t codes[] = {10, 784, 4867, 27};
    const int32_t severities[] = {0, 2, 1, 0};
    for (size_t i = 0; i < 4; ++i) {
        const Report &r = recorder_.reports[i];
        EXPECT_EQ(r.kind, kinds[i]);
        EXPECT_EQ(r.code, codes[i]);
        EXPECT_EQ(r.severity, severities[i]);
        EXPECT_EQ(r.value1, 0);
        EXPECT_EQ(r.value2, 0);
    }
    const intptr_t two[ZYT_STATUS_ARGS] = {11, 22};
    EXPECT_EQ(std::memcmp(recorder_.reports[3].args, two, sizeof two), 0);
}

TEST_F(Reports, AllTenArgumentsArrive) {
    const char *text = "a text";
    ZYT_MESSAGE(&setup_, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, text);
    // The function is called directly with its ten arguments; the -1 must keep its sign when it is
    // stored as a pointer-sized word.
    message(&setup_, 2, -1, 0, 0, 0, 0, 0, 0, 0, 0, 99);
    ASSERT_EQ(recorder_.reports.size(), 2u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(recorder_.reports[0].args[i], i + 1);
    EXPECT_EQ(recorder_.reports[0].args[9], reinterpret_cast<intptr_t>(text));
    EXPECT_EQ(recorder_.reports[1].args[0], -1);
    EXPECT_EQ(recorder_.reports[1].args[9], 99);
}

TEST_F(Reports, AnsweredPollIsFollowedByAQuestion) {
    // Non-zero words in the poll's block make it visible that the follow-up question carries zeros
    // and not a copy of them.
    intptr_t block[ZYT_STATUS_ARGS] = {4, 4, 4};
    recorder_.answer = 1;
    EXPECT_EQ(CallGetSet_Status(&Recorder::proc, status_.lUser, 0, 0, 7, 8, 0, block), 1);
    ASSERT_EQ(recorder_.reports.size(), 2u);
    EXPECT_EQ(recorder_.reports[0].value1, 7);
    const Report &q = recorder_.reports[1];
    EXPECT_EQ(q.kind, 2);
    EXPECT_EQ(q.code, ZYT_ANSWERED);
    EXPECT_EQ(q.value1 | q.value2 | q.severity, 0);
    for (intptr_t w : q.args) EXPECT_EQ(w, 0);

    // Only an answered poll with kind 0 and code 0 asks again. An unanswered poll, a code of 5 and
    // a kind of 1 each leave one report, hence three in total.
    recorder_.reports.clear();
    recorder_.answer = 0;
    EXPECT_EQ(CallGetSet_Status(&Recorder::proc, status_.lUser, 0, 0, 0, 0, 0, block), 0);
    recorder_.answer = 3;
    EXPECT_EQ(CallGetSet_Status(&Recorder::proc, status_.lUser, 0, 5, 0, 0, 0, block), 3);
    EXPECT_EQ(CallGetSet_Status(&Recorder::proc, status_.lUser, 1, 0, 0, 0, 0, block), 3);
    EXPECT_EQ(recorder_.reports.size(), 3u);

    // Through err_hand the raw answer of the question becomes 61 or 0.
    recorder_.reports.clear();
    // The recorder still answers 3 from above.
    EXPECT_EQ(err_hand(&setup_, 0, 0, block), ZYT_ANSWERED);
    EXPECT_EQ(recorder_.reports.size(), 2u);
}

TEST_F(Reports, NobodyToReportTo) {
    EXPECT_EQ(CallGetSet_Status(nullptr, 0, 3, 10, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(ZYT_GEN_ERROR(nullptr, 10), 0);
    status_.lpfnStatus = nullptr;
    EXPECT_EQ(ZYT_ASK_YESNO(&setup_, 10), 0);
    setup_.lpStatus = nullptr;
    // There is no result to check here, so the empty report list below is the evidence.
    ZYT_MESSAGE(&setup_, 10);
    EXPECT_TRUE(recorder_.reports.empty());
}

}  // namespace
