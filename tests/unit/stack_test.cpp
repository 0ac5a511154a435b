// tests/unit/stack_test.cpp: the evaluation stack: pushing, frames, unwinding, non-local exits.
#include <gtest/gtest.h>

#include <unistd.h>

#include "eval/stack.h"
#include "runtime/platform/native_stack.h"
#include "runtime/error.h"

using namespace zyl;

namespace {

// Symbols handed to stack::create. Frames carrying them, a function body and an anonymous native,
// are the ones get_call passes over in GetCallSkipsInternalFrames.
constexpr uint32_t BODY = 1, ANON = 2;

cell word(uint32_t sym) { return cell{T_word, 0, sym, 0}; }
// The number is stored in w2 as its unsigned bit pattern, which is why the tests compare w2 with
// unsigned constants.
cell integer(int32_t v) { return cell{T_integer, 0, static_cast<uint32_t>(v), 0}; }

// Only memory and the evaluation stack are set up, with no datatypes, symbols or global context,
// so frames name their symbols by bare numbers.
struct StackTest : ::testing::Test {
    void SetUp() override {
        memory::init();
        memory::new_node_frame(NODE_FRAME_SLOTS);
        memory::new_series_frame();
        stack::create(BODY, ANON);
    }
    // es is reset to an empty eval_stack before memory is freed, so no frame or cell pointer of
    // one test reaches the next.
    void TearDown() override {
        es = eval_stack{};
        memory::free_all();
    }
    // Frames in use, counted from the bottom of the frame stack; cells() counts argument cells the
    // same way.
    static uint32_t depth() { return static_cast<uint32_t>(es.ftop - es.fbottom); }
    static uint32_t cells() { return static_cast<uint32_t>(es.top - es.bottom); }
    // Pushes a frame of [bits] for symbol [sym] and one argument [v].
    static void call(uint32_t bits, uint32_t sym, int32_t v) {
        cell w = word(sym);
        stack::mark(&w, bits);
        cell i = integer(v);
        // The pushed argument is the new frame's cell 0, the cell that unwinding and the exits
        // below carry down as a result.
        stack::push(&i);
    }
};

TEST_F(StackTest, PushMarkUnwind) {
    cell w = word(10);
    stack::mark_native(&w);
    cell v = integer(5);
    stack::push(&v);
    stack::push(&v);
    EXPECT_EQ(cells(), 2u);
    EXPECT_EQ(stack::top_frame()->symbol, 10u);
    EXPECT_EQ(stack::top_frame()->type(), uint32_t(FRAME_NATIVE));
    call(MARK_NATIVE, 11, 7);
    stack::unwind_last(); // the result lands in the caller's cell 0
    EXPECT_EQ(depth(), 1u);
    EXPECT_EQ(es.base->w2, 7u);
    EXPECT_EQ(cells(), 3u); // the callee's cell 0 stays as the caller's last pushed cell
    // Of the three cells only the frame's cell 0, holding 7, is kept, so 3 cells become 1.
    stack::unwind();
    EXPECT_EQ(depth(), 0u);
    EXPECT_EQ(cells(), 1u);
}

TEST_F(StackTest, UnwindDropAndPopFrame) {
    call(MARK_NATIVE, 10, 1);
    call(MARK_NATIVE, 11, 2);
    // Unlike unwind_last, no result is kept: the callee goes, and top ends at the caller's base
    // with the caller's cell 0 gone too.
    stack::unwind_drop();
    EXPECT_EQ(es.top, es.base);
    call(MARK_NATIVE, 11, 2);
    cell* callee_base = es.base;
    stack::pop_frame();
    EXPECT_EQ(es.top, callee_base); // all of the frame's cells go
    stack::pop_frame();
    EXPECT_EQ(es.top, es.bottom);
    EXPECT_EQ(es.base, es.bottom);
}

TEST_F(StackTest, BreakInsideAFunctionReachesTheLoopBelow) {
    call(MARK_NATIVE, 20, 0);
    call(MARK_LOOP, 21, 0);
    cell* loop_base = es.base;
    call(MARK_INTERP_FUNC, 22, 0);
    call(MARK_FUNC, BODY, 0);
    call(MARK_NATIVE, 23, 99); // `break/return 99`
    // With the first argument true, break carries the top frame's cell 0. Unwinding passes the
    // function body and interp-function frames and stops at the nearest loop frame, leaving
    // throw_code set for the loop.
    stack::throw_break(true, false);
    EXPECT_EQ(es.throw_code, uint32_t(THROW_BREAK));
    EXPECT_EQ(stack::top_frame()->type(), uint32_t(FRAME_LOOP));
    EXPECT_EQ(es.base, loop_base);
    EXPECT_EQ(loop_base->type(), T_integer);
    EXPECT_EQ(loop_base->w2, 99u);
}

TEST_F(StackTest, ContinueLeavesUnset) {
    call(MARK_LOOP, 21, 5);
    call(MARK_NATIVE, 23, 99);
    // The second argument makes it a continue, so the loop's cell 0 ends unset rather than holding
    // 5 or 99.
    stack::throw_break(true, true);
    EXPECT_EQ(es.throw_code, uint32_t(THROW_CONTINUE));
    EXPECT_EQ(es.base->type(), T_unset);
}

TEST_F(StackTest, ReturnStopsAtTheFunctionsFrame) {
    call(MARK_LOOP, 21, 0);
    call(MARK_INTERP_FUNC, 22, 0);
    call(MARK_FUNC, BODY, 0);
    cell* body_base = es.base;
    call(MARK_LOOP, 24, 0); // a loop inside the function
    call(MARK_NATIVE, 25, 42); // `return 42`
    // Stops at the frame flagged FRAME_RETURN_TARGET, the function body's. The loop inside the
    // function is passed, and the loop below the function is left untouched.
    stack::throw_return(true, false);
    EXPECT_EQ(es.throw_code, uint32_t(THROW_RETURN));
    EXPECT_TRUE(stack::top_frame()->header & FRAME_RETURN_TARGET);
    EXPECT_EQ(es.base, body_base);
    EXPECT_EQ(body_base->w2, 42u);
    // Cleared before the next exit; the function's frame is still on top.
    es.throw_code = THROW_NONE;
    call(MARK_NATIVE, 25, 1); // `exit`
    // With a false first argument the same call is an exit: THROW_EXIT and no value, so the body's
    // cell 0 ends unset.
    stack::throw_return(false, false);
    EXPECT_EQ(es.throw_code, uint32_t(THROW_EXIT));
    EXPECT_EQ(es.base->type(), T_unset);
}

// Runs [body] under a try frame and returns the caught error's category and id.
// As a try, it leaves the cells under its frame as they were and drops the rest.
template <typename F> error::raised catch_error(F body) {
    cell w = word(30);
    // Saved before the try frame is marked, so restoring it drops the try's own cell and
    // everything pushed inside it.
    cell* top = es.top;
    stack::mark_try(&w);
    try {
        body();
    } catch (const error::raised& e) {
        // An error raised under a try leaves the error value on top and throw_code at THROW_ERROR;
        // both are checked before being reset.
        EXPECT_EQ(es.throw_code, uint32_t(THROW_ERROR));
        EXPECT_EQ(stack::top()->type(), T_error);
        es.throw_code = THROW_NONE;
        es.top = top;
        return e;
    }
    ADD_FAILURE() << "no error raised";
    return {-1, -1};
}

TEST_F(StackTest, ExitsWithoutTargetsRaise) {
    struct { void (*exit)(); int32_t id; } cases[] = {
        {[] { stack::throw_break(false, false); }, error::throw_break},
        {[] { stack::throw_break(false, true); }, error::throw_continue},
        {[] { stack::throw_return(true, false); }, error::throw_return},
        {[] { stack::throw_value(THROW_THROW); }, error::throw_throw},
    };
    for (auto& c : cases) {
        // Only native frames lie below each exit. With no loop, function or catch frame to take
        // it, the exit is raised as a cat_throw error instead.
        call(MARK_NATIVE, 10, 0);
        uint32_t before = depth();
        error::raised e = catch_error([&] {
            call(MARK_NATIVE, 11, 1);
            c.exit();
        });
        EXPECT_EQ(e.category, error::cat_throw);
        EXPECT_EQ(e.id, c.id);
        EXPECT_EQ(depth(), before); // the try frame is gone, the frames below it stay
        // Removes the native frame marked at the start of the round, so each case starts from an
        // empty stack.
        stack::pop_frame();
    }
}

TEST_F(StackTest, ThrowAcrossTryAllBecomesAnError) {
    call(MARK_CATCH, 40, 0);
    cell w = word(41);
    // The try-all frame sits above the catch frame, so the throw meets it first.
    stack::mark_try_all(&w);
    try {
        call(MARK_NATIVE, 42, 7); // `throw 7`
        stack::throw_value(THROW_THROW);
        FAIL() << "the throw went past the try-all frame";
    } catch (const error::raised& e) {
        EXPECT_EQ(e.category, error::cat_throw);
        EXPECT_EQ(e.id, error::throw_throw);
        // The try-all frame is gone and the catch frame below it is on top, never having received
        // the throw.
        EXPECT_EQ(stack::top_frame()->type(), uint32_t(FRAME_CATCH));
        // The thrown value is the error's first argument.
        series_buffer* args = memory::buffer_of(stack::top()->w1);
        // The error value on top refers through w1 to its argument buffer; that buffer's first
        // cell holds the thrown 7.
        EXPECT_EQ(reinterpret_cast<cell*>(args->head)->w2, 7u);
    }
}

TEST_F(StackTest, ThrowReachesCatchWithValueAndName) {
    call(MARK_CATCH, 40, 0);
    cell* catch_base = es.base;
    call(MARK_INTERP_FUNC, 22, 0);
    cell w = word(43);
    stack::mark_native(&w);
    cell v = integer(7), name = word(44);
    stack::push(&v);
    stack::push(&name);
    // The native frame's two cells hold the value and the name. Both move to the catch frame's
    // cells 0 and 1, and the interp-function frame between them is unwound.
    stack::throw_value(THROW_THROW);
    EXPECT_EQ(es.throw_code, uint32_t(THROW_THROW));
    EXPECT_EQ(es.base, catch_base);
    EXPECT_EQ(catch_base[0].w2, 7u);
    EXPECT_EQ(catch_base[1].w2, 44u);
    EXPECT_EQ(es.top, catch_base + 2);
}

TEST_F(StackTest, ArgumentOverflowRaisesAndTheStackGoesOn) {
    call(MARK_NATIVE, 10, 0);
    error::raised e = catch_error([] {
        cell v = integer(1);
        // ARG_STACK_CELLS pushes at most fill the argument stack, so the extra ten are sure to
        // overflow.
        for (uint32_t i = 0; i < ARG_STACK_CELLS + 10; i++) stack::push(&v);
    });
    EXPECT_EQ(e.category, error::cat_internal);
    EXPECT_EQ(e.id, error::internal_stack_overflow);
    // The try frame and everything above it are gone. The native frame marked before the overflow
    // stays, and the stack takes pushes and calls again.
    EXPECT_EQ(depth(), 1u);
    cell v = integer(3);
    stack::push(&v);
    call(MARK_NATIVE, 11, 4);
    stack::unwind_last();
    EXPECT_EQ(es.base->w2, 4u);
}

TEST_F(StackTest, FrameOverflowRaisesAndTheStackGoesOn) {
    error::raised e = catch_error([] {
        cell w = word(10);
        // CALL_STACK_FRAMES plus ten frames cannot fit. Afterwards depth is back to 0, and a new
        // frame can be marked.
        for (uint32_t i = 0; i < CALL_STACK_FRAMES + 10; i++) stack::mark_native(&w);
    });
    EXPECT_EQ(e.id, error::internal_stack_overflow);
    EXPECT_EQ(depth(), 0u);
    call(MARK_NATIVE, 11, 4);
    EXPECT_EQ(depth(), 1u);
}

// An overflow met inside a try takes nothing from the cells under the try's frame, whether
// the arguments or the frames ran out: the error goes to the try, the cells stay.
TEST_F(StackTest, AnOverflowInsideATryKeepsTheCellsUnderIt) {
    for (bool frames : {false, true}) {
        SCOPED_TRACE(frames ? "frames full" : "arguments full");
        // Each round gets a fresh stack, so the first round's filling does not carry into the
        // second.
        stack::create(BODY, ANON);
        cell w = word(10);
        // Two free frame slots remain: catch_error's try frame takes one and the first mark_native
        // the other, so the second mark overflows. In the cells case six cells remain, and the
        // five values below take five of them.
        if (frames) {
            while (es.fend - es.ftop > 2) stack::mark_native(&w);
        } else {
            stack::mark_native(&w);
            cell filler = integer(0);
            while (es.end - es.top > 6) stack::push(&filler); // room for five, not six
        }
        // The five values 70 to 74 go here, below the try frame catch_error marks, and must
        // survive the overflow.
        cell* under = es.top;
        for (int32_t i = 0; i < 5; i++) {
            cell v = integer(70 + i);
            stack::push(&v);
        }
        error::raised e = catch_error([frames] { // its try frame goes above the cells
            cell x = word(11);
            cell v = integer(1);
            for (int i = 0; i < 10; i++) frames ? stack::mark_native(&x) : (void)stack::push(&v);
        });
        EXPECT_EQ(e.id, error::internal_stack_overflow);
        for (int32_t i = 0; i < 5; i++) EXPECT_EQ(under[i].w2, uint32_t(70 + i)) << i;
        // catch_error restores top to where it was before its try, just above the five values.
        EXPECT_EQ(es.top, under + 5);
        // The reserve the error was made in is closed again: a full stack overflows as before.
        cell v = integer(2);
        EXPECT_EQ(catch_error([&] {
                      for (uint32_t i = 0; i < ARG_STACK_CELLS + 10; i++) stack::push(&v);
                  }).id,
                  error::internal_stack_overflow);
    }
}

TEST_F(StackTest, UnwindToKeepsTheTarget) {
    call(MARK_NATIVE, 10, 0);
    call(MARK_LOOP, 11, 1);
    cell* loop_base = es.base;
    call(MARK_NATIVE, 12, 2);
    call(MARK_NATIVE, 13, 3);
    // Drops the two native frames above the loop frame, leaving the loop on top.
    stack::unwind_to_loop(true);
    EXPECT_EQ(stack::top_frame()->symbol, 11u);
    EXPECT_EQ(es.base, loop_base);
    stack::unwind_to_loop(true); // already on top: only the cells go
    EXPECT_EQ(es.top, loop_base + 1);
    call(MARK_NATIVE, 12, 2);
    call(MARK_NATIVE, 13, 5);
    // Unlike unwind_to_loop, this carries the top frame's cell 0 (5) into the loop's cell 0.
    stack::unwind_to_last(FRAME_LOOP);
    EXPECT_EQ(stack::top_frame()->symbol, 11u);
    EXPECT_EQ(loop_base->w2, 5u);
}

TEST_F(StackTest, FunctionContextIsRestored) {
    node_id ctx = series::alloc_cells(2);
    series_buffer* b = memory::buffer_of(ctx);
    auto* cc = reinterpret_cast<cell*>(b->head);
    cc[0] = cell{T_context, 0, 0, 0};
    b->tail = b->head + 32;
    cell w = word(50);
    // Marking the body ties the context to the stack. Its first cell's w2 then holds the frame's
    // base offset plus one, and it is back to 0 once the frames are gone.
    stack::mark_func_context(&w, ctx);
    cell body = word(BODY);
    stack::mark_func(&body, ctx);
    EXPECT_EQ(cc[0].w2, uint32_t(es.base - es.bottom) + 1); // values on the stack
    stack::unwind_last();
    // unwind_func clears that link after the body frame has been unwound, giving 0.
    stack::unwind_func();
    EXPECT_EQ(cc[0].w2, 0u);
}

TEST_F(StackTest, GetCallSkipsInternalFrames) {
    EXPECT_EQ(stack::get_call().type(), T_none); // no call, and no global word <not-found> here
    call(MARK_NATIVE, 60, 0);
    call(MARK_FUNC, BODY, 0);
    call(MARK_NATIVE, ANON, 0);
    // The body frame (BODY) and the anonymous native (ANON) are passed over, so the call reported
    // is native 60 below them.
    EXPECT_EQ(stack::get_call().w2, 60u);
    cell w = word(61);
    // set_call_name writes the symbol of the top frame.
    stack::set_call_name(&w);
    EXPECT_EQ(stack::top_frame()->symbol, 61u);
}

TEST_F(StackTest, HasInterpFrame) {
    call(MARK_INTERP_NATIVE, 10, 0);
    call(MARK_NATIVE, 11, 0);
    call(MARK_NATIVE, 12, 0);
    EXPECT_TRUE(stack::has_interp_frame(nullptr, false));
    // With the same frames and the second argument true, the answer is false; the interp native
    // frame is two frames below the top.
    EXPECT_FALSE(stack::has_interp_frame(nullptr, true));
}

TEST_F(StackTest, UncaughtErrorEndsTheProcess) {
    // With no try frame at all, an error ends the process with UNCAUGHT_STATUS. It first prints a
    // report of the error (script category, id 2, whose message ends "has no value") and of where
    // it happened.
    EXPECT_EXIT(
        {
            dup2(2, 1); // the report goes to the console's standard output
            call(MARK_NATIVE, 10, 0);
            error::raise(error::cat_script, 2);
        },
        ::testing::ExitedWithCode(error::UNCAUGHT_STATUS),
        "\\*\\*\\* Script Error: .* has no value\n\\*\\*\\* Where: ");
}

} // namespace

namespace {

// Global, so the test can read the depth after native_stack::run returns.
int depth_reached;

int recurse(int n) {
    native_stack::check();
    depth_reached = n;
    // volatile keeps 256 bytes in every level's stack frame, so the native stack is used up
    // quickly.
    volatile char pad[256];
    pad[0] = static_cast<char>(n);
    if (n == INT32_MAX) return 0; // only the guard ends it
    // Adding pad[0] after the call keeps the recursion from being turned into a loop, so every
    // level keeps its frame.
    return recurse(n + 1) + pad[0];
}

int deep_recursion(void*) {
    try {
        recurse(0);
    } catch (const error::raised& e) {
        // Gives 1 only when native_stack::check raised the stack overflow error, caught here on
        // the stack that run provided.
        return e.id == error::internal_stack_overflow ? 1 : 0;
    }
    return 0;
}

// native_stack::run calls deep_recursion and hands back its result.
TEST(NativeStack, DeepRecursionRaisesInsteadOfCrashing) {
    EXPECT_EQ(native_stack::run(deep_recursion, nullptr), 1);
    EXPECT_GT(depth_reached, 10000); // the big stack was used
}

} // namespace
