// INI profile files: "[section]" header lines and "key=value" lines, ";"
// comment lines; lines end at "\n" or "\r". Section and key names match
// exactly; a key is the text before the first "=" of its line and the
// value the rest of the line, blanks included. A file's content ends at
// its end or at its first byte 0xFF. Files of MAX_FILE_SIZE bytes or more
// are not handled. Writers replace the file through a temporary file and a
// rename. No lock: each call loads and rewrites the whole file.
#pragma once

#define MAX_FILE_SIZE 16384

// 1 found: the value, terminated, in `value`. 0 otherwise: the default
// (when given) in `value`. A value or default that does not fit `size`
// bytes with its terminator is not cut: it reads as not found, and an
// output that cannot take the default is left empty.
int read_profile_string(const char* section, const char* key, char* value, int size, const char* default_value,
                        const char* file);
// The key's decimal value (leading blanks, optional sign, digits up to the
// first other character; no digits read as 0), or `default_value` when
// the key is missing or its number does not fit an int.
int read_profile_int(const char* section, const char* key, int default_value, const char* file);
// Sets the key: replaces an existing value, puts a new key first in its
// section, or appends a new section. 1 written, 0 failed (the file is then
// unchanged). Names and values that would change the file's structure
// (line ends or a 0xFF byte anywhere, "]" in a section, "=" in a key, a
// key starting with "[" or ";") are refused.
int write_profile_string(const char* section, const char* key, const char* value, const char* file);
// The value in decimal through write_profile_string: 0 written, 1 failed.
int write_profile_int(const char* section, const char* key, int value, const char* file);

// Writes the default policy (section "FIDOUAF": isLog 1, enRollTimeOut 30,
// verifyTimeOut 30) when the file cannot be read. Always 1.
int CreatIniFile(char* file);
// Integer states in section "FIDOUAF" of "optional.ini" in the working
// directory. Reading stores the value (0 when absent) and returns 1 when
// it is negative, else 0; writing always returns 0.
int readStatusFromFile(char* key, int* value);
int writeStatusFromFile(char* key, int value);
