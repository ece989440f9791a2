#!/usr/bin/env python3
"""Prints the key-derivation vectors of capi_vectors.h, computed with the
openssl command line from the documented CryptDeriveKey rule, independently
of the layer's code: key material -> SHA-1 -> (for triple DES and AES)
SHA-1(0x36 x 64 XOR hash) || SHA-1(0x5C x 64 XOR hash), truncated."""
import subprocess

MATERIAL = b"Cryvane key material"
PLAIN = bytes(range(0x40, 0x60))  # 32 bytes: whole blocks for every cipher
IV = bytes(range(1, 17))


def openssl(args, data):
    return subprocess.run(["openssl"] + args, input=data, capture_output=True, check=True).stdout


def sha1(data):
    return openssl(["dgst", "-sha1", "-binary"], data)


def stretched(h, n):
    b1 = bytes(0x36 ^ (h[i] if i < len(h) else 0) for i in range(64))
    b2 = bytes(0x5C ^ (h[i] if i < len(h) else 0) for i in range(64))
    return (sha1(b1) + sha1(b2))[:n]


def enc(cipher, key, iv, data, pad):
    args = ["enc", "-" + cipher, "-K", key.hex()]
    if iv is not None:
        args += ["-iv", iv.hex()]
    if not pad:
        args.append("-nopad")
    if cipher.startswith("des-ecb") or cipher.startswith("des-cbc"):
        args += ["-provider", "legacy", "-provider", "default"]
    return openssl(args, data)


h = sha1(MATERIAL)
print(f'// SHA-1 of the material: "{h.hex()}"')
rows = [
    ("kAlgDes", "des-cbc", "des-ecb", h[:8], 8),
    ("kAlg3Des", "des-ede3-cbc", "des-ede3-ecb", stretched(h, 24), 8),
    ("kAlgAes128", "aes-128-cbc", "aes-128-ecb", stretched(h, 16), 16),
    ("kAlgAes256", "aes-256-cbc", "aes-256-ecb", stretched(h, 32), 16),
]
for alg, cbc, ecb, key, block in rows:
    iv = IV[:block]
    print(f'{{{alg}, "{key.hex()}",')
    print(f'  "{enc(cbc, key, iv, PLAIN, False).hex()}",')
    print(f'  "{enc(ecb, key, None, PLAIN, False).hex()}",')
    print(f'  "{enc(cbc, key, iv, PLAIN[:5], True).hex()}"}},')
