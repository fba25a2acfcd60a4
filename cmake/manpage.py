#!/usr/bin/env python3
"""Writes xbmtool's manual page from the built tool's own help texts.

    manpage.py TOOL VERSION OUTPUT

The page is made from `TOOL --help` and `TOOL COMMAND --help` for every
command listed under "commands:" in the first, so page and tool cannot
drift apart. A help text is read as blocks separated by blank lines:
"usage:" lines, a heading (an unindented line ending in a colon, alone or
above indented lines), indented lists of terms and descriptions (a deeper
indent continues a description), and prose.
"""
import re
import subprocess
import sys

OPTION = r"--?[A-Za-z0-9][A-Za-z0-9_-]*"
METAVAR = r"[A-Z][A-Z0-9_]*(?:\.\.\.)?"


def run_help(tool, args):
    done = subprocess.run([tool] + args, capture_output=True, text=True, timeout=30)
    return done.stdout if done.returncode == 0 else ""


def escape(text):
    """Plain text for roff: backslashes and hyphens escaped."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def line_safe(text):
    """A line roff must not take for a request."""
    return "\\&" + text if text[:1] in (".", "'") else text


def prose(text):
    """Running text, with option names in bold."""
    out, last = [], 0
    for m in re.finditer(r"(?<![\w-])" + OPTION, text):
        out.append(escape(text[last:m.start()]))
        out.append("\\fB" + escape(m.group()) + "\\fR")
        last = m.end()
    out.append(escape(text[last:]))
    return line_safe("".join(out))


def synopsis(text, literals):
    """A usage line or an option term: options and literal words in bold,
    placeholders in italics, brackets and the rest as they stand."""
    out = []
    for token in re.findall(r"[A-Za-z0-9_.$-]+|[^A-Za-z0-9_.$-]+", text):
        if re.fullmatch(OPTION + r"(?:\.\.\.)?", token) or token in literals:
            out.append("\\fB" + escape(token) + "\\fR")
        elif re.fullmatch(METAVAR, token) or re.fullmatch(r"[a-z]+", token):
            out.append("\\fI" + escape(token) + "\\fR")
        else:
            out.append(escape(token))
    return line_safe("".join(out))


def page_wording(description):
    """A help text calls itself "this text"; on the page it is the help."""
    return re.sub(r"^this text\b", "the help text", description)


def blocks(text):
    block = []
    for line in text.splitlines():
        if line.strip():
            block.append(line.rstrip())
        elif block:
            yield block
            block = []
    if block:
        yield block


def parse(text):
    """The help text as a list of (kind, value): ("usage", [lines]),
    ("heading", text), ("items", [(term, description)]), ("prose", text)."""
    parts = []
    for block in blocks(text):
        first = block[0]
        if first.lower().startswith("usage:"):
            lines = [first[len("usage:"):].strip()]
            program = lines[0].split()[0] + " "
            for line in block[1:]:
                line = re.sub(r"^or:\s*", "", line.strip())
                if line.startswith(program):
                    lines.append(line)
                else:
                    lines[-1] += " " + line
            parts.append(("usage", lines))
            continue
        if not first.startswith(" ") and first.endswith(":") and (
                len(block) == 1 or block[1].startswith(" ")):
            parts.append(("heading", first[:-1]))
            block = block[1:]
            if not block:
                continue
        if block[0].startswith(" "):
            items, indent = [], len(block[0]) - len(block[0].lstrip())
            for line in block:
                depth = len(line) - len(line.lstrip())
                if depth > indent and items:
                    items[-1][1].append(line.strip())
                    continue
                term, description = re.match(r"(\S.*?)(?:\s{2,}(.*))?$", line.strip()).groups()
                items.append((term, [description] if description else []))
            parts.append(("items", [(t, page_wording(" ".join(d))) for t, d in items]))
        else:
            parts.append(("prose", " ".join(line.strip() for line in block)))
    return parts


def render_items(items, literals, page):
    if not any(description for _, description in items):
        # Lines without descriptions are examples: keep them as they stand.
        page += [".PP", ".RS 4", ".nf"] + [line_safe(escape(t)) for t, _ in items] + [".fi", ".RE"]
        return
    for term, description in items:
        page += [".TP", synopsis(term, literals)] + ([prose(description)] if description else [])


def render_body(parts, literals, page):
    for kind, value in parts:
        if kind == "prose":
            page += [".PP", prose(value)]
        elif kind == "heading":
            page += [".PP", "\\fB" + escape(value[:1].upper() + value[1:]) + "\\fR"]
        elif kind == "items":
            render_items(value, literals, page)


def main():
    tool, version, output = sys.argv[1:4]
    main_help = run_help(tool, ["--help"])
    if not main_help:
        sys.exit("manpage.py: %s --help failed" % tool)
    parts = parse(main_help)

    # A heading covers the one block that follows it. The items under
    # "commands" name the commands; items without a heading or under
    # "options" are the options before a command; any other heading
    # (examples, say) becomes a section of its own.
    commands, options, description, usage, sections = [], [], [], [], []
    heading = None  # the heading that covers the next part
    for kind, value in parts:
        if kind == "heading":
            heading = value.lower()
            if heading not in ("commands", "options"):
                sections.append((value, []))
            continue
        under, heading = heading, None
        if kind == "usage":
            usage += value
        elif under == "commands" and kind == "items":
            commands += [(term.split()[0], term, summary) for term, summary in value]
        elif under not in (None, "commands", "options"):
            sections[-1][1].append((kind, value))
        elif kind == "items":
            options += value
        elif kind == "prose":
            description.append(value)
    if not commands:
        sys.exit("manpage.py: no commands: section in %s --help" % tool)
    literals = {"xbmtool"} | {name for name, _, _ in commands}

    # NAME: the first sentence of the description.
    summary = description[0].split(". ")[0].rstrip(".") if description else "XBM tool"
    page = [
        '.TH XBMTOOL 1 "" "xbmtool %s" "User Commands"' % escape(version),
        ".SH NAME",
        "xbmtool \\- " + escape(summary[:1].lower() + summary[1:]),
        ".SH SYNOPSIS",
    ]
    command_pages = []
    for name, term, line_summary in commands:
        text = run_help(tool, [name, "--help"])
        own = parse(text) if text and text != main_help else []
        lines = [v for kind, value in own if kind == "usage" for v in value]
        body = [p for p in own if p[0] != "usage"]
        command_pages.append((name, lines or ["xbmtool " + term], line_summary, body))

    synopsis_lines = usage + [line for _, lines, _, _ in command_pages for line in lines]
    for i, line in enumerate(dict.fromkeys(synopsis_lines)):
        page += ([".br"] if i else []) + [synopsis(line, literals)]

    page.append(".SH DESCRIPTION")
    for text in description:
        page += [".PP", prose(text)]
    if options:
        page.append(".SH OPTIONS")
        render_items(options, literals, page)

    page.append(".SH COMMANDS")
    for name, lines, line_summary, body in command_pages:
        page += [".SS " + escape(name), ".PP"]
        for line in lines:
            page += [synopsis(line, literals), ".br"]
        page.append(prose(line_summary[:1].upper() + line_summary[1:] + "."))
        render_body(body, literals, page)

    # Variables that an option's description names ($NAME) point back to it.
    mentions = {}
    owners = [("", options)] + [(name + " ", [v for kind, value in body if kind == "items"
                                              for v in value]) for name, _, _, body in command_pages]
    for owner, items in owners:
        for term, description in items:
            for variable in re.findall(r"\$([A-Z_][A-Z0-9_]*)", description):
                names = re.findall(OPTION, term) or [term]
                long_names = [n for n in names if n.startswith("--")] or names
                mentions.setdefault(variable, []).append(owner + long_names[0])
    if mentions:
        page.append(".SH ENVIRONMENT")
        for variable, where in mentions.items():
            page += [".TP", "\\fB" + escape(variable) + "\\fR",
                     "See " + ", ".join("\\fB" + escape(w) + "\\fR" for w in where) + "."]

    for heading, body in sections:
        page.append(".SH " + escape(heading.upper()))
        render_body(body, literals, page)

    with open(output, "w", encoding="utf-8") as out:
        out.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
