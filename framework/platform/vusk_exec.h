// External programs, started directly with an argument vector (never through
// a shell): wget to fetch a web address into a file, xdg-open to show one.
#pragma once

// 1 for an address starting with http:// or https://.
int vusk_is_web_address(const char *url);

// Runs wget -q -O out_path [--post-file=post_file] -- url and waits for it.
// 0 once wget has run (success shows in the output file), -1 when the
// address is refused or wget cannot be started.
int vusk_wget(const char *url, const char *out_path);
int vusk_wget_ex(const char *url, const char *out_path, const char *post_file);
// The same, answering wget's exit status (0 when the transfer succeeded; a
// failed one may still leave a partial file; 255 when wget was killed), or
// -1 as above.
int vusk_wget_run(const char *url, const char *out_path, const char *post_file);

// Starts xdg-open in the background on a web address or a local file, as one
// argument: "http:" addresses percent-escaped, anything else unchanged except
// that a target starting with '-' gets "./" before it so that it cannot be
// taken for an option. The child is reaped when it ends.
void vusk_launch_html(const char *target);
// The same, answering the child's process id (-1 when nothing was started).
int vusk_launch_html_ex(const char *target);

// Percent-escapes a web address: letters, digits and - . / : = ? & _ stay,
// every other byte becomes %xx. out holds size bytes; the text is cut to fit
// (and never beyond 1020 characters).
void vusk_create_osx_launch_html_string(const char *url, char *out, int size);
