// The one renderer of a command's record as text: its warning and its
// diagnostic ("tarnlink-cart: what happened" and what to try) on standard
// error, its result lines (the command's print_lines) on standard output.
#pragma once

#include <cstdio>

#include "cart/result.h"

void print_text(const Result& result, std::FILE* out, std::FILE* err);

// The record as the run shows it: the bar's line ended first.
void print_result(const Result& result);
