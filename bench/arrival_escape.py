"""How the bench_arrival targets write what they received: a backslash
doubled, control bytes as \\xNN, the rest as UTF-8."""


def escaped(data: bytes) -> str:
    out = []
    for byte in data:
        if byte == 0x5C:
            out.append("\\\\")
        elif byte < 0x20 or byte == 0x7F:
            out.append("\\x%02x" % byte)
        else:
            out.append(chr(byte))
    return "".join(out).encode("latin-1").decode("utf-8", "replace")
