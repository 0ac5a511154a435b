// tests/unit/interp_guard_test.cpp: a library function whose body is one `unless guard args
// [work]`, run as an object's change hook: answered by a guard routine alone when it answers
// true, by its body's walk (which asks the guard again) otherwise.
#include <gtest/gtest.h>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/function.h"
#include "datatypes/header_flags.h"
#include "datatypes/integer.h"
#include "datatypes/word.h"
#include "started_fixture.h"

namespace zyl::testing {
namespace {

int32_t guard_calls;

// new (any value but unset): answers true (all done) for a positive integer, false for anything else.
void positive_guard() {
    guard_calls++;
    const cell* v = stack::arg(0);
    *stack::arg(0) = logic::make_value(v->type() == T_integer && integer::get(v) > 0);
}

struct GuardTest : StartedTest {
    void SetUp() override {
        StartedTest::SetUp();
        static const int32_t index = [] {
            interp::add_guard(&positive_guard);
            return routine::add("positive-guard", &positive_guard);
        }();
        cell* spec = load("[new]");
        *spec = *block::rs_head(spec);
        routine::make_value(spec, nullptr, index, -1, 0);
        cell w = word::load("positive?");
        context::set_value(&w, stack::top());
        stack::pop(2);
        guard_calls = 0;
    }
    // Defines [name] as a library function with [body], as the boot scripts would make it.
    void library_func(const char* name, const std::string& body) {
        eval(std::string(name) + ": func [word old new] " + body);
        cell w = word::load(name);
        cell* slot = context::get_value(&w);
        slot->header |= FUNC_LIBRARY;
        *context::owner_of(slot->w1) = *slot;
    }
};

TEST_F(GuardTest, AGuardThatAnswersTrueAnswersTheHookAlone) {
    eval("ran: 0");
    library_func("hook", "[unless positive? new [ran: ran + 1]]");
    eval("o: make object! [a: 0 on-change*: :hook]");
    EXPECT_EQ(eval("o/a: 5 reduce [o/a ran]"), "[5 0]");
    EXPECT_EQ(guard_calls, 1);
    // A false answer leaves the work to the body, which asks the guard again.
    EXPECT_EQ(eval("o/a: -2 reduce [o/a ran]"), "[-2 1]");
    EXPECT_EQ(guard_calls, 3);
}

TEST_F(GuardTest, OtherBodiesRunAsWritten) {
    // Something after the conditional; an argument with an operator; an unset argument, which
    // the guard refuses; a conditional that is not unless; unless itself replaced.
    const char* bodies[] = {
        "[unless positive? new [ran: ran + 1] ran: ran + 10]",
        "[unless positive? new - 10 [ran: ran + 1]]",
        "[unless positive? :nothing-here [ran: ran + 1]]",
        "[if positive? new [ran: ran + 1]]",
    };
    const std::string refused = error_of(error::cat_script, error::script_expect_arg);
    const std::string expected[] = {"[5 10]", "[5 1]", refused, "[5 1]"};
    for (size_t i = 0; i < std::size(bodies); i++) {
        eval("ran: 0");
        library_func("hook", bodies[i]);
        eval("o: make object! [a: 0 on-change*: :hook]");
        EXPECT_EQ(eval("o/a: 5 reduce [o/a ran]"), expected[i]) << bodies[i];
    }
    guard_calls = 0;
    eval("ran: 0 saved: :unless unless: func [c b] [ran: ran + 100]");
    library_func("hook", "[unless positive? new [ran: ran + 1]]");
    eval("o: make object! [a: 0 on-change*: :hook]");
    EXPECT_EQ(eval("o/a: 5 ran"), "100");
    EXPECT_EQ(guard_calls, 1);
    eval("unless: :saved");
}

TEST_F(GuardTest, AnErrorInTheBodyIsTheBodys) {
    library_func("hook", "[unless positive? new [1 + none]]");
    eval("o: make object! [a: 0 on-change*: :hook]");
    EXPECT_EQ(eval("o/a: 3 o/a"), "3");
    EXPECT_EQ(eval("o/a: 0"), eval("1 + none"));
}

} // namespace
} // namespace zyl::testing
