// library/routines.h: the routines' C++ code (the rows of library/routines.inc), each reading
// its arguments from the current frame and leaving its result in cell 0.
#pragma once

#include "datatypes/cell.h"

namespace zyl::routines {

void quit_return();
void set_quiet();
void set_slot_quiet();
void shift_right();
void shift_left();
void shift_logical();
void last_lf_q();
void get_current_dir();
void set_current_dir();
void create_dir();
void exists_q();
void os_info();
void as_color();
void as_ipv4();
void as_rgba();
void count_chars();
void stack_size_q();
void pick_stack();
void frame_index_q();
void collect_calls();
void tracing_q();
void read_clipboard();
void write_clipboard();
void write_stdout();
void gc_active_q();
void gc_series_cycles();
void gc_nodes_cycles();
void make_system_words();
void build_git_record();
void interpreted_q();
void float_option();
void reactivity_check();
void replace_text();
void extract_block();
void split_text();
// check/only done by the walk at once, for a change hook: false, having done nothing, unless
// the stand-ins are on and check is still the start-up definition.
void reactivity_walk_field();
// Takes check and walk-table of system/reactivity as the start-up definitions (the end of
// the boot's top level).
void reactivity_started();
// Whether system/reactivity/check, being still the function [check], would do nothing for
// [reactor]: its reactions are a block that holds no record of it. May allocate words.
bool reactivity_idle(const cell& reactor, const cell& check);
void json_scan();
void json_emit();
void csv_scan();
void csv_emit();
void zylbin_decode();
void zylbin_encode();
void unescape();
void trace_switch();

} // namespace zyl::routines
