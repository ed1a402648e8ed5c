#!/usr/bin/env python3
"""The library's section-3 manual pages, written from the comments of its public headers.

usage: make_man3.py OUTDIR VERSION DATE TEMPLATE EXPORTS HEADER...
       make_man3.py --codes HEADER   (the result codes as a roff list, for other pages)

Writes OUTDIR/NAME.3 for every function that a header declares with VX7MEDIA_API, from the
comment just above the declaration, and OUTDIR/vx7media.3 from TEMPLATE with the headers,
the procedures, the result codes and the functions filled in; a .gz beside each page, as
Debian installs them. OUTDIR/problems.txt lists, one per line, what keeps a page from being
whole: an exported function that no header declares, a declaration without a comment of the
documented form, a parameter without its @param, a missing @return, @ownership or @example.
The comment form (README, "Documenting a function"):

    /** What the function does, in one sentence.
     * More about it: any number of lines and paragraphs.
     *
     * @param name  what the argument is, whether it may be NULL.
     * @return what the result means, code by code.
     * @ownership who owns what the function gives, and how it is released.
     * @threads which threads may call it.
     * @example
     *     a few lines of C, indented
     */
    VX7MEDIA_API int Function(int name);
"""
import gzip
import os
import re
import sys

TAGS = ("param", "return", "ownership", "threads", "example", "see")


def roff_text(text):
    """Plain text as roff: backslashes escaped, `names` in italics, minus signs as such."""
    text = text.replace("\\", "\\e")
    # Options (--help) and negative numbers (-49) have minus signs; words keep their hyphens.
    text = re.sub(r"(?<![\w\\])--(?=\w)", r"\\-\\-", text)
    text = re.sub(r"(?<![\w\\])-(?=\d)", r"\\-", text)
    return re.sub(r"`([^`]+)`", lambda m: "\\fI" + m.group(1) + "\\fP", text)


def roff_lines(text):
    """Text as roff lines: none may begin with a control character."""
    out = []
    for line in text.split("\n"):
        line = roff_text(line.strip())
        if line.startswith((".", "'")):
            line = "\\&" + line
        out.append(line)
    return "\n".join(out)


def roff_code(code):
    """Lines of C for an .EX block."""
    out = []
    for line in code.split("\n"):
        line = line.replace("\\", "\\e").replace("-", "\\-")
        if line.startswith((".", "'")):
            line = "\\&" + line
        out.append(line)
    return "\n".join(out)


def sentence(text):
    """Text that begins a sentence (a tag's text may begin in lower case)."""
    return text[:1].upper() + text[1:] if text[:1].islower() else text


def paragraphs(text):
    parts = [sentence(p.strip()) for p in re.split(r"\n\s*\n", text) if p.strip()]
    return "\n.PP\n".join(roff_lines(p) for p in parts)


class Doc:
    def __init__(self):
        self.summary = ""
        self.description = ""
        self.params = {}  # name -> text, in order
        self.tags = {}    # tag -> text
        self.structured = False


def comment_lines(comment):
    """The lines of a /* */ or /** */ comment, without the stars that frame them."""
    body = comment[3:] if comment.startswith("/**") else comment[2:]
    body = body[:-2]
    lines = []
    for line in body.split("\n"):
        line = line.rstrip()
        stripped = line.lstrip()
        if stripped.startswith("*"):
            stripped = stripped[1:]
            if stripped.startswith(" "):
                stripped = stripped[1:]
            line = stripped
        else:
            line = stripped
        lines.append(line)
    while lines and not lines[0].strip():
        lines.pop(0)
    while lines and not lines[-1].strip():
        lines.pop()
    return lines


def parse_doc(comment):
    doc = Doc()
    doc.structured = comment.startswith("/**")
    lines = comment_lines(comment)
    text, current = [], None
    sections = []  # (tag, argument, lines)
    for line in lines:
        m = re.match(r"@(\w+)\s*(.*)$", line.strip())
        if m and m.group(1) in TAGS:
            current = [m.group(1), "", []]
            rest = m.group(2)
            if current[0] == "param":
                pm = re.match(r"(\w+)\s*(.*)$", rest)
                current[1], rest = (pm.group(1), pm.group(2)) if pm else ("", rest)
            if rest:
                current[2].append(rest)
            sections.append(current)
        elif current is not None:
            current[2].append(line)
        else:
            text.append(line)
    whole = "\n".join(text).strip()
    # The first sentence is the summary; the rest of the text the description.
    m = re.match(r"(.+?\.)(\s|$)", whole.replace("\n", " "), re.S)
    doc.summary = (m.group(1) if m else whole.replace("\n", " ")).strip().rstrip(".")
    # A long first sentence is named by what comes before its colon.
    if len(doc.summary) > 70 and ": " in doc.summary:
        doc.summary = doc.summary[:doc.summary.index(": ")]
    doc.description = whole
    for tag, argument, body in sections:
        if tag == "example":
            # Code keeps its own indentation, less the common part.
            code = [l for l in body]
            while code and not code[0].strip():
                code.pop(0)
            while code and not code[-1].strip():
                code.pop()
            indent = min((len(l) - len(l.lstrip()) for l in code if l.strip()), default=0)
            doc.tags["example"] = "\n".join(l[indent:] for l in code)
        elif tag == "param":
            doc.params[argument] = " ".join(l.strip() for l in body).strip()
        else:
            doc.tags[tag] = "\n".join(l.strip() for l in body).strip()
    return doc


def split_parameters(text):
    params, depth, current = [], 0, ""
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == "," and depth == 0:
            params.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        params.append(current.strip())
    return [] if params == ["void"] else params


class Function:
    def __init__(self, header, name, result, params, doc):
        self.header, self.name, self.result, self.params, self.doc = header, name, result, params, doc

    def param_names(self):
        return [re.findall(r"\w+", p)[-1] for p in self.params]


DECLARATION = re.compile(r"VX7MEDIA_API\s+([^;{]*?)\b(\w+)\s*\(([^;{]*?)\)\s*;", re.S)
COMMENT = re.compile(r"/\*.*?\*/", re.S)


def header_functions(path):
    source = open(path, encoding="utf-8").read()
    name = os.path.basename(path)
    functions = []
    for m in DECLARATION.finditer(source):
        result = " ".join(m.group(1).split())
        # The comment that ends just above the declaration, only blank space between.
        before = source[:m.start()]
        doc = None
        cm = re.search(r"(/\*.*?\*/)\s*$", before, re.S)
        if cm:
            start = before.rfind("/*", 0, cm.end())
            comment = before[start:cm.end()].strip()
            doc = parse_doc(comment)
        params = split_parameters(" ".join(m.group(3).split()))
        functions.append(Function(name, m.group(2), result, params, doc))
    return source, functions


def header_summary(source):
    m = re.match(r"\s*(/\*.*?\*/)", source, re.S)
    return " ".join(l.strip() for l in comment_lines(m.group(1))) if m else ""


def result_codes(source):
    """(name, value, meaning) of every result code in the header's enum of codes."""
    codes = []
    for m in re.finditer(r"enum\s*\{(.*?)\};", source, re.S):
        body = m.group(1)
        if "kMediaNoError" not in body:
            continue
        for em in re.finditer(r"(\w+)\s*=\s*(-?\d+)\s*,?\s*(/\*.*?\*/)?", body, re.S):
            meaning = " ".join(l.strip() for l in comment_lines(em.group(3))) if em.group(3) else ""
            codes.append((em.group(1), int(em.group(2)), meaning))
    return codes


def procedures(source):
    """(name, documentation) of each callback type (a typedef of a Proc) with a /** comment."""
    found = []
    for m in re.finditer(r"(/\*\*.*?\*/)\s*typedef\s+[^;]*?\(\s*\*\s*(\w+Proc)\s*\)\s*\(([^;]*?)\)\s*;", source, re.S):
        found.append((m.group(2), parse_doc(m.group(1)), m.group(0)[m.group(0).index("typedef"):]))
    return found


def synopsis(function):
    lead = f"{function.result} {function.name}("
    lead = lead.replace("* ", "*") if lead.endswith("*(") else lead
    if function.result.endswith("*"):
        lead = f"{function.result}{function.name}("
    lines = []
    if not function.params:
        return f'.BI "{lead}void);"'
    pad = " " * len(lead)
    for i, param in enumerate(function.params):
        name = re.findall(r"\w+", param)[-1]
        ptype = param[: param.rindex(name)]
        closing = ");" if i == len(function.params) - 1 else ","
        first = lead if i == 0 else pad
        lines.append(f'.BI "{first}{ptype}" {name} "{closing}"')
    return "\n".join(lines)


def page_head(name, version, date):
    return f'.TH {name} 3 "{date}" "vx7media {version}" "vx7media Library Functions"\n'


def function_page(function, siblings, version, date):
    doc = function.doc
    out = [page_head(function.name, version, date)]
    # The whatis line: plain words, in lower case unless the first word is a name (ASF).
    summary = doc.summary.replace("`", "")
    first = summary.split(" ", 1)[0]
    if first[:1].isupper() and first[1:].islower() or len(first) == 1:
        summary = summary[:1].lower() + summary[1:]
    out.append(f".SH NAME\n{function.name} \\- {roff_text(summary)}\n")
    out.append('.SH LIBRARY\nThe vx7media library\n.RI ( libvx7media ", " \\-lvx7media )\n')
    out.append(".SH SYNOPSIS\n.nf\n")
    out.append(f".B #include <vx7media/{function.header}>\n.PP\n{synopsis(function)}\n.fi\n")
    out.append(f".SH DESCRIPTION\n{paragraphs(doc.description)}\n")
    if function.params:
        out.append(".SH ARGUMENTS\n")
        for name in function.param_names():
            out.append(f".TP\n.I {name}\n{roff_lines(sentence(doc.params.get(name, '')))}\n")
    if "return" in doc.tags:
        out.append(f".SH RETURN VALUE\n{paragraphs(doc.tags['return'])}\n")
    elif function.result == "void":
        out.append(".SH RETURN VALUE\nNone.\n")
    if "ownership" in doc.tags:
        out.append(f".SH OWNERSHIP\n{paragraphs(doc.tags['ownership'])}\n")
    if "threads" in doc.tags:
        out.append(f".SH THREADS\n{paragraphs(doc.tags['threads'])}\n")
    if "example" in doc.tags:
        out.append(f".SH EXAMPLE\n.RS 4\n.EX\n{roff_code(doc.tags['example'])}\n.EE\n.RE\n")
    see = ["vx7media"] + [s for s in siblings if s != function.name]
    see += [s for s in re.findall(r"\w+", doc.tags.get("see", "")) if s not in see]
    out.append(".SH SEE ALSO\n" + ",\n".join(f".BR {s} (3)" for s in see) + "\n")
    return "".join(out)


def problems_of(function):
    doc = function.doc
    if doc is None:
        return [f"{function.name} ({function.header}): no comment above its declaration"]
    found = []
    if not doc.structured:
        found.append(f"{function.name} ({function.header}): its comment is not of the /** form")
    for name in function.param_names():
        if not doc.params.get(name):
            found.append(f"{function.name} ({function.header}): no @param {name}")
    for name in doc.params:
        if name not in function.param_names():
            found.append(f"{function.name} ({function.header}): @param {name} names no parameter")
    if function.result != "void" and "return" not in doc.tags:
        found.append(f"{function.name} ({function.header}): no @return")
    for tag in ("ownership", "example"):
        if tag not in doc.tags:
            found.append(f"{function.name} ({function.header}): no @{tag}")
    return found


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    # Compressed as Debian installs pages: the most, with no name or time inside.
    with open(path, "rb") as f:
        data = f.read()
    with open(path + ".gz", "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as gz:
            gz.write(data)


def code_list(codes):
    """The result codes as a roff list: name, value, meaning."""
    part = []
    for name, value, meaning in codes:
        number = ("\\-" if value < 0 else "") + str(abs(value))
        part.append(f".TP\n.BR {name} \" ({number})\"\n{roff_lines(sentence(meaning)) if meaning else 'Success.'}\n")
    return "".join(part)


def main():
    if sys.argv[1] == "--codes":
        # The list alone, for the tools' pages (usage: make_man3.py --codes HEADER).
        sys.stdout.write(code_list(result_codes(open(sys.argv[2], encoding="utf-8").read())).rstrip("\n"))
        return 0
    outdir, version, date, template, exports = sys.argv[1:6]
    headers = sys.argv[6:]
    os.makedirs(outdir, exist_ok=True)
    for old in os.listdir(outdir):
        if old.endswith((".3", ".3.gz")):
            os.remove(os.path.join(outdir, old))
    exported = [l.split()[0] for l in open(exports, encoding="utf-8") if l.strip() and not l.startswith("#")]
    per_header, codes, procs, functions = [], [], [], {}
    for path in headers:
        source, declared = header_functions(path)
        per_header.append((os.path.basename(path), header_summary(source), declared))
        codes += result_codes(source)
        procs += [(os.path.basename(path),) + p for p in procedures(source)]
        for f in declared:
            functions[f.name] = f
    problems = []
    for name in exported:
        if name not in functions:
            problems.append(f"{name}: exported, but no header declares it with VX7MEDIA_API")
    for name, function in sorted(functions.items()):
        problems += problems_of(function)
        if function.doc is None:
            function.doc = Doc()
        siblings = [f.name for f in functions.values() if f.header == function.header]
        write(os.path.join(outdir, f"{name}.3"), function_page(function, siblings, version, date))

    # The overview: the template with what the headers say filled in.
    text = open(template, encoding="utf-8").read()
    header_part = []
    for name, summary, declared in per_header:
        header_part.append(f".TP\n.B <vx7media/{name}>\n{roff_lines(summary)}\n")
        if declared:
            header_part.append(".br\nFunctions:\n" + ",\n".join(f".BR {f.name} (3)" for f in declared) + ".\n")
    code_part = [code_list(codes)]
    proc_part = []
    for header, name, doc, declaration in procs:
        proc_part.append(f".TP\n.B {name}\n.nf\n.B {roff_code(' '.join(declaration.split()))}\n.fi\n"
                         f"{roff_lines(doc.description)}\n(In\n.IR <vx7media/{header}> .)\n")
    see_part = ",\n".join(f".BR {name} (3)" for name in sorted(functions)) + "\n"
    for marker, part in (("@HEADERS@", "".join(header_part)), ("@RESULT_CODES@", "".join(code_part)),
                         ("@PROCEDURES@", "".join(proc_part)), ("@FUNCTIONS@", see_part),
                         ("@VERSION@", version), ("@DATE@", date)):
        text = text.replace(marker + "\n", part) if part.endswith("\n") else text.replace(marker, part)
    write(os.path.join(outdir, "vx7media.3"), text)
    with open(os.path.join(outdir, "problems.txt"), "w", encoding="utf-8") as f:
        f.write("".join(p + "\n" for p in problems))
    return 0


if __name__ == "__main__":
    sys.exit(main())
