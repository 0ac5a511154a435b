// console/interrupt.cpp: the console's SIGINT handler and the halt it asks for.
#include "console/interrupt.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include "datatypes/context.h"
#include "datatypes/core.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "eval/interp.h"
#include "eval/stack.h"
#include "runtime/platform/console_output.h"
#include "runtime/platform/terminal.h"
#include "services/file_replace.h"

namespace zyl::console_interrupt {
namespace {

bool armed_ = false;
// Interned when armed: taking an interrupt allocates no symbol.
cell halt_word, request_word, console_word;

constexpr long RENOTE_US = 20000;

// The settings file as `quit` would write it, kept after each line read. It is made with SIGINT
// held on the one thread that takes signals, so the handler never sees it half made.
files::replace::prepared kept;
volatile sig_atomic_t kept_ready = 0;

void set_renote_timer(long us) {
    itimerval t{};
    t.it_interval.tv_usec = t.it_value.tv_usec = us;
    setitimer(ITIMER_REAL, &t, nullptr);
}

// A pure evaluation may be updating its form count when the interrupt lands, and write its
// old count back over the note: so the note is made again every few milliseconds until the
// interrupt is taken.
void on_renote(int) {
    if (!interp::interrupt_waiting()) {
        set_renote_timer(0);
        return;
    }
    int saved = errno;
    interp::request_interrupt();
    errno = saved;
}

void on_interrupt(int) {
    if (interp::interrupt_stuck()) { // not taken since the last one: the console ends, as q
        if (kept_ready) files::replace::write_prepared(kept);
        terminal::restore_async();
        _exit(0);
    }
    interp::request_interrupt();
    terminal::wake_reader();
    int saved = errno;
    set_renote_timer(RENOTE_US);
    errno = saved;
}

// Throws as `halt` does (the word halt-request to the catch named console, or to a catch or
// try/all of the evaluation's own before it) while the console evaluates an input; else the
// evaluation it was meant for has ended (the console's own code runs), and it is dropped.
void halt_evaluation() {
    if (!stack::has_named_catch(&console_word)) return;
    if (terminal::echoes_control_keys()) { // "(halted)" goes below the "^C"
        terminal::write_out("\n", 1);
        console::set_column(0);
    }
    stack::mark_native(&halt_word);
    *stack::push_slot() = request_word;
    *stack::push_slot() = console_word;
    stack::throw_value(THROW_THROW);
}

// Whether `system/console/run` is being called.
bool loop_running() {
    cell w = word::load("system");
    const cell* sys = context::find_value(context::global(), &w);
    if (!sys || sys->type() != T_object) return false;
    w = word::load("console");
    const cell* console = object::get_word_value(sys, &w);
    if (console->type() != T_object) return false;
    node_id ctx = object::context_of(console);
    uint32_t run = symbol::resolve(word::load("run").w2);
    for (const call_frame* f = es.fbottom; f < es.ftop; f++)
        if (f->context == ctx && symbol::resolve(f->symbol) == run) return true;
    return false;
}

} // namespace

void arm() {
    if (armed_ || !terminal::interactive() || !loop_running()) return;
    armed_ = true;
    halt_word = word::load("halt");
    request_word = word::load("halt-request");
    console_word = word::load("console");
    interp::interrupt_hook = halt_evaluation;
    terminal::keep_interrupt_handler();
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_interrupt; // no SA_RESTART: a sleep or a wait returns to take it
    sigaction(SIGINT, &sa, nullptr);
    struct sigaction renote{};
    sigemptyset(&renote.sa_mask);
    renote.sa_handler = on_renote;
    renote.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &renote, nullptr);
}

bool take_at_prompt() {
    if (!interp::interrupt_waiting()) return false;
    interp::clear_interrupt();
    return true;
}

bool armed() { return armed_; }

held::held() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGALRM); // the renote
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    waiting_ = interp::interrupt_waiting();
    interp::clear_interrupt();
}

held::~held() {
    if (waiting_) interp::request_interrupt();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void keep_settings(const std::string& path, const uint8_t* bytes, size_t n) {
    files::replace::prepare(kept, path, bytes, n);
    kept_ready = 1;
}

} // namespace zyl::console_interrupt
