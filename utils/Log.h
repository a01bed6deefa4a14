// The library's logger: every message goes to standard output and is
// appended to a daily file, /home/<login>/fidoUaf/logs/uaf-YYYY-MM-DD.log.
// The daemon's own logger writes its lines through the same steps
// (EmitLogLine), so both append to the same file. A line costs no user
// look-up and no open: GetLogPath keeps the user's entry and write_to_file
// the open file, per thread, and both resolve them again when they change;
// one look at the day's file tells whether its directory must be made.
// A host may unload the library: a thread's cache holds it mapped until
// the thread ends, except the main thread's, which the unload frees.
#pragma once

#include <cstddef>
#include <string>

// File logging switch; 1 from load.
extern int LOGTAG;

void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A formatted message as WriteLog and the daemon's logger write it: the
// text, "\r\n" and GetLogPath's lines to standard output (at once, as one
// write after what the stream holds, when flushConsole; else into the
// stream's buffer), then one line in the day's file (its directory made
// when the file is missing).
void EmitLogLine(const char* text, size_t len, bool flushConsole);

// Console dumps only; nothing reaches the file. The mutable-pointer forms
// are the exported names; the const forms serve callers holding constants.
void WriteLogData(char* title, unsigned char* data, int len);
void WriteLogData(char* title, int number);
void WriteLogData(char* title, std::string text);
void WriteLogData(const char* title, const unsigned char* data, int len);
void WriteLogData(const char* title, unsigned char* data, int len);  // a constant title
void WriteLogData(const char* title, int number);
void WriteLogData(const char* title, const std::string& text);

// "/home/<login>/fidoUaf/logs/", or "/opt/apps/com.vesk.fido/fidouaf.log"
// when the real user has no password entry (callers append the file name
// directly to it). Prints its findings on every call; the entry and those
// lines are made once per thread and real user (every call while there is
// none).
std::string GetLogPath();
// Creates the missing directories of the path up to its last "/" (0755).
// 0 done, -1 a directory could not be created or the path is 256 characters
// or longer.
int CreateDir(const char* path);
// "uaf-%04d-%02d-%02d.log" and its terminator: 19 bytes.
void get_local_data(char* out);
// "%04d-%02d-%02d %02d:%02d:%02d " and its terminator: 21 bytes.
void get_local_time(char* out);
// Size in bytes, 0 when the file cannot be read.
long get_file_size(const char* path);
// Appends time stamp, the bytes and "\r\n" as one line with one write.
// The thread keeps the file open while it is still the one at the path
// (same device and inode): a deleted or replaced file is opened again.
// Exported in the mutable-pointer form; the const form does the same.
void write_to_file(char* path, char* text, unsigned int len);
void write_to_file(const char* path, const char* text, unsigned int len);
// System log and daily file; always 0.
long writeFileData(const char* text);
