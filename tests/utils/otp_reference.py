#!/usr/bin/env python3
"""Independent reference for the Diffie-Hellman exchange and the one-time
passwords, written from the published algorithm with python's own pow,
hashlib and hmac.

  otp_reference.py pow BASE EXP MOD            -> BASE^EXP mod MOD, decimal
  otp_reference.py key PEER EXP MOD            -> shared key, 48 uppercase hex digits
  otp_reference.py otp KEYHEX TEXT NOW DIFF DIGITS -> the password

Several commands may be given, separated by "--"; one line each.
"""
import hashlib
import hmac
import sys


def shared_key(peer, exp, mod):
    return format(pow(peer, exp, mod), "X").rjust(48, "0")


def otp(key_hex, text, now, diff, digits):
    counter = (now + diff) // 60
    counter_bytes = counter.to_bytes(8, "big")
    digest = hashlib.sha256(bytes.fromhex(key_hex) + text.encode()).digest()
    mac_key = bytes(a ^ b for a, b in zip(digest[:16], digest[16:]))
    mac = hmac.new(mac_key, counter_bytes, hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    value = int.from_bytes(mac[offset:offset + 4], "big") & 0x7FFFFFFF
    return str(value % (10 ** digits)).rjust(digits, "0")


def run(args):
    cmd = args[0]
    if cmd == "pow":
        return str(pow(int(args[1]), int(args[2]), int(args[3])))
    if cmd == "key":
        return shared_key(int(args[1]), int(args[2]), int(args[3]))
    if cmd == "otp":
        return otp(args[1], args[2], int(args[3]), int(args[4]), int(args[5]))
    raise SystemExit("unknown command")


def main(argv):
    group = []
    for arg in argv[1:] + ["--"]:
        if arg == "--":
            print(run(group))
            group = []
        else:
            group.append(arg)


if __name__ == "__main__":
    main(sys.argv)
