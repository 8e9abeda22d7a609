#!/usr/bin/env python3
"""Writes a PAC file of about the size asked for, made of many shExpMatch and
dnsDomainIs rules spread over several functions, the way large real scripts
are built. The URL the benchmarks ask about matches none of the rules, so every
rule runs.

usage: generate_pac.py <bytes> <output>
"""
import sys

RULES_PER_FUNCTION = 400


def rule(i):
    return (f'  if (dnsDomainIs(host, ".d{i}.example.com") || shExpMatch(host, "*.s{i}.example.net") ||\n'
            f'      shExpMatch(url, "http://u{i}.example.org/*"))\n'
            f'    return "PROXY p{i % 97}.proxy.example:3128; DIRECT";\n')


def main():
    target = int(sys.argv[1])
    out_path = sys.argv[2]
    functions = []
    body = []
    size = 0
    i = 0
    while size < target:
        text = rule(i)
        body.append(text)
        size += len(text)
        i += 1
        if len(body) == RULES_PER_FUNCTION:
            functions.append(body)
            body = []
    if body:
        functions.append(body)
    with open(out_path, "w") as out:
        out.write("// Generated rules for the scaling benchmark.\n")
        for n, rules in enumerate(functions):
            out.write(f"function rules{n}(url, host) {{\n")
            out.writelines(rules)
            out.write("  return null;\n}\n\n")
        out.write("function FindProxyForURL(url, host) {\n  var answer;\n")
        for n in range(len(functions)):
            out.write(f"  if ((answer = rules{n}(url, host)) !== null) return answer;\n")
        out.write('  return "DIRECT";\n}\n')


if __name__ == "__main__":
    main()
