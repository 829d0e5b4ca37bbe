#!/usr/bin/python3
"""Writes quobrix/_declarations.py, the ctypes declarations of the library's
exports, from the public header, so that the header is the one place an
export is declared.

    python3 bindings/python/gen_declarations.py          # rewrite the file
    python3 bindings/python/gen_declarations.py --check  # exit 1 when it is stale

The package's tests run the check, so a header change that is not carried
over fails them with the command above.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = os.path.join(HERE, "..", "..", "include", "quobrix", "quobrix.h")
OUTPUT = os.path.join(HERE, "quobrix", "_declarations.py")

# C type (tokens joined by spaces, qualifiers kept) -> the name _native gives its ctypes type.
TYPES = {
    "void": "None",
    "int": "c_int",
    "unsigned int": "c_uint",
    "char *": "c_char_p",
    "const char *": "c_char_p",
    "wchar_t *": "c_wchar_p",
    "const wchar_t *": "c_wchar_p",
    "unsigned char *": "c_ubyte_p",
    "const unsigned char *": "c_ubyte_p",
    "unsigned short *": "c_ushort_p",
    "int *": "c_int_p",
    "void *": "c_void_p",
    "CQBXClass *": "c_void_p",
    "CQBXClass * *": "c_void_p_p",
    "QBX_HWND": "HWND",
    "qbxEventCallback": "EVENT_CALLBACK",
    "qbxDeviceDetectCallback": "DETECT_CALLBACK",
    "qbxPromptHandler": "PROMPT_HANDLER",
    "qbxDialogHandler": "DIALOG_HANDLER",
    "ImageBlock": "ImageBlock",
    "BslFrame": "BslFrame",
}

# Itanium ABI codes of the types the C++-named exports take.
MANGLED = {"int": "i", "unsigned int": "j", "char": "c", "unsigned char": "h", "wchar_t": "w", "void": "v"}

_DECLARATION = re.compile(r"QBX_API\s+([\w\s\*]+?)\s*\b(QBX_CALL|QBX_CDECL)\s+(\w+)\s*\(([^)]*)\)\s*;")


def _strip_comments(text):
    return re.sub(r"//[^\n]*", "", re.sub(r"/\*.*?\*/", " ", text, flags=re.S))


def _c_type(tokens, where):
    text = " ".join(tokens)
    if text not in TYPES:
        raise SystemExit(f"{where}: C type '{text}' has no ctypes counterpart: add it to TYPES in {__file__}")
    return text


def _parameters(text, where):
    text = text.strip()
    if text in ("", "void"):
        return []
    types = []
    for parameter in text.split(","):
        tokens = re.findall(r"\w+|\*", parameter)
        if len(tokens) < 2 or tokens[-1] == "*":
            raise SystemExit(f"{where}: parameter '{parameter.strip()}' has no name")
        types.append(_c_type(tokens[:-1], where))
    return types


def _mangle(name, types):
    codes = []
    for c_type in types:
        tokens = c_type.split()
        code = MANGLED[" ".join(t for t in tokens if t not in ("const", "*"))]
        if "const" in tokens:
            code = "K" + code
        codes.append("P" * tokens.count("*") + code)
    return f"_Z{len(name)}{name}{''.join(codes) or 'v'}"


def _found(code, cpp):
    for match in _DECLARATION.finditer(code):
        result, convention, name, parameters = match.groups()
        where = f"quobrix.h: {name}"
        result = _c_type(re.findall(r"\w+|\*", result), where)
        types = _parameters(parameters, where)
        yield name, result, types, convention, _mangle(name, types) if cpp else None


def declarations(header_text):
    """[(name, result, [parameters], calling convention, C++ symbol or None)] in
    the header's order; those after the extern "C" block have C++ names."""
    c_part, _, cpp_part = header_text.partition('} /* extern "C" */')
    return list(_found(_strip_comments(c_part), False)) + list(_found(_strip_comments(cpp_part), True))


def render(header_text):
    lines = [
        "# Generated from include/quobrix/quobrix.h by bindings/python/gen_declarations.py: do not edit.",
        '"""The exports of the library: name -> (result type, argument types), as',
        "the names of their ctypes types (resolved by _native); the exports of the",
        "C calling convention; the exports under C++ names, with their symbols.\"\"\"",
        "",
        "DECLARATIONS = {",
    ]
    found = declarations(header_text)
    for name, result, types, _, _ in found:
        arguments = ", ".join(f'"{TYPES[t]}"' for t in types)
        lines.append(f'    "{name}": ("{TYPES[result]}", [{arguments}]),')
    lines += ["}", "", "CDECL = {"]
    lines += [f'    "{name}",' for name, _, _, convention, _ in found if convention == "QBX_CDECL"]
    lines += ["}", "", "SYMBOLS = {"]
    lines += [f'    "{name}": "{symbol}",' for name, _, _, _, symbol in found if symbol]
    lines += ["}", ""]
    return "\n".join(lines)


def main(argv):
    with open(HEADER, encoding="utf-8") as header:
        text = render(header.read())
    if "--check" in argv:
        with open(OUTPUT, encoding="utf-8") as current:
            if current.read() != text:
                print(f"{OUTPUT} does not match the header: run python3 bindings/python/gen_declarations.py",
                      file=sys.stderr)
                return 1
        return 0
    with open(OUTPUT, "w", encoding="utf-8") as output:
        output.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
