#!/usr/bin/env python3
"""A web client that seals its bodies as the web application does: ChaCha20-Poly1305 (IETF),
no associated data, key = token characters 1-32, nonce = characters 33-44. Prints one JSON
line per step for the test to read.

usage: wg_sealed_client.py BASE_URL ENDPOINT BASIC_PIN FIRST_TIMESTAMP
"""
import json
import sys
import urllib.error
import urllib.request

from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305


def seal(token, data):
    key, nonce = token[:32].encode(), token[32:44].encode()
    return ChaCha20Poly1305(key).encrypt(nonce, data, None)


def unseal(token, data):
    key, nonce = token[:32].encode(), token[32:44].encode()
    return ChaCha20Poly1305(key).decrypt(nonce, data, None)


def call(method, url, token=None, body=None):
    request = urllib.request.Request(url, data=body, method=method)
    request.add_header("Content-Type", "application/octet-stream")
    if token:
        request.add_header("User-Token", token)
    try:
        with urllib.request.urlopen(request, timeout=5) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def main():
    base, endpoint, pin, stamp = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    out = lambda **fields: print(json.dumps(fields, separators=(",", ":")), flush=True)

    status, raw = call("POST", f"{base}/api/v1/Endpoints/{endpoint}/Connect")
    token = json.loads(raw)["token"]  # the Connect answer is plain
    out(step="connect", status=status, tokenLength=len(token))
    _, raw = call("POST", f"{base}/api/v1/Endpoints/{endpoint}2/Connect")
    other = json.loads(raw)["token"]

    def sealed(step, method, path, document, seal_token=None):
        nonlocal stamp
        stamp += 1
        body = None
        if document is not None:
            document["TimeStamp"] = stamp
            body = seal(seal_token or token, json.dumps(document, separators=(",", ":")).encode())
        status, raw = call(method, f"{base}{path}", token, body)
        out(step=step, status=status, length=len(raw), answer=json.loads(unseal(token, raw)))

    sealed("access", "POST", f"/api/v1/Endpoints/{endpoint}/Access",
           {"userAccess": {"passcode": {"pin": pin, "access": "Basic"}}})
    sealed("publish", "POST", f"/api/v1/Messages/{endpoint}/Publish",
           {"SenderID": endpoint, "TargetID": "VUM",
            "Data": {"parameterUpdate": {"deviceAddress": "1", "pid": 1024, "value": "7"}}})
    # Sealed under the other session's token: it does not open, so it counts as empty.
    sealed("foreign", "POST", f"/api/v1/Messages/{endpoint}/Publish",
           {"SenderID": endpoint, "Data": {"parameterUpdate": {"pid": 1024, "value": "8"}}}, other)
    sealed("retrieve", "GET", f"/api/v1/Messages/{endpoint}/Retrieve", None)


if __name__ == "__main__":
    main()
