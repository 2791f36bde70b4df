// Helpers the download files share among themselves.
#pragma once

#include <string>

// Moves the console text cursor up one line, then prints.
void print_line_above(const char *text, int colour);
// Writes the message bar directly: colour 15, from now for ms milliseconds.
void show_in_bar(const char *text, int ms);
// The result stat(107) reports.
void set_download_result(int result);
