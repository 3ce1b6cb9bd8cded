"""Reader for avrdude's part definition file (avrdude.conf).

Only the parts of the grammar the catalog needs are interpreted: part blocks (with
`parent` inheritance), their scalar attributes and their memory blocks. Programmer
blocks and global settings are parsed and dropped.
"""

import re

_TOKEN_RE = re.compile(
    r'\s*(?:(?P<string>"(?:[^"\\]|\\.)*")|(?P<punct>[=;,|])|(?P<word>[^\s=;,|"]+))'
)


class ConfError(Exception):
    pass


def _tokens(text):
    """Yields (kind, value, line) tokens; comments run from '#' to the line end."""
    for number, raw in enumerate(text.splitlines(), start=1):
        line = _strip_comment(raw)
        pos = 0
        while pos < len(line):
            match = _TOKEN_RE.match(line, pos)
            if not match or match.end() == pos:
                if line[pos:].strip():
                    raise ConfError(f"line {number}: cannot read {line[pos:]!r}")
                break
            pos = match.end()
            for kind in ("string", "punct", "word"):
                value = match.group(kind)
                if value is not None:
                    if kind == "string":
                        value = value[1:-1]
                    yield kind, value, number


def _strip_comment(line):
    in_string = False
    for index, char in enumerate(line):
        if char == '"':
            in_string = not in_string
        elif char == "#" and not in_string:
            return line[:index]
    return line


class _Parser:
    def __init__(self, text):
        self.tokens = list(_tokens(text))
        self.pos = 0

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else (None, None, None)

    def take(self):
        token = self.peek()
        if token[0] is None:
            raise ConfError("unexpected end of file")
        self.pos += 1
        return token

    def expect(self, value):
        kind, got, line = self.take()
        if got != value:
            raise ConfError(f"line {line}: expected {value!r}, found {got!r}")

    def values_until_semicolon(self):
        values = []
        while True:
            kind, value, _ = self.take()
            if kind == "punct" and value == ";":
                return values
            if kind == "punct" and value in (",", "|"):
                continue
            values.append(value)

    def block(self):
        """Reads statements up to the closing ';' of a part, programmer or memory block."""
        attributes, memories, deleted = {}, {}, set()
        while True:
            kind, value, line = self.take()
            if kind == "punct" and value == ";":
                return attributes, memories, deleted
            if kind != "word":
                raise ConfError(f"line {line}: unexpected {value!r}")
            if value == "memory":
                _, name, _ = self.take()
                if self.peek()[1] == "=":
                    self.take()
                    self.values_until_semicolon()
                    deleted.add(name)
                    continue
                memory_attributes, _, _ = self.block()
                memories.setdefault(name, {}).update(memory_attributes)
            elif value == "alias":
                self.values_until_semicolon()
            else:
                self.expect("=")
                attributes[value] = self.values_until_semicolon()


def parse_parts(text):
    """Returns every part of the file by its id, with parents resolved.

    Each part is {"id", "desc", "attributes": {key: [values]}, "memories": {name: {key: [values]}}}.
    """
    parser = _Parser(text)
    raw = {}
    while parser.peek()[0] is not None:
        kind, value, line = parser.take()
        if kind == "word" and value in ("part", "programmer", "serialadapter"):
            parent = None
            if parser.peek()[1] == "parent":
                parser.take()
                parent = parser.take()[1]
            attributes, memories, deleted = parser.block()
            if value == "part":
                part_id = _single(attributes.get("id"), line)
                raw[part_id] = (parent, attributes, memories, deleted)
        elif kind == "word":
            parser.expect("=")
            parser.values_until_semicolon()
        else:
            raise ConfError(f"line {line}: unexpected {value!r}")
    return {part_id: _resolve(part_id, raw, set()) for part_id in raw}


def _single(values, line):
    if not values or len(values) != 1:
        raise ConfError(f"part near line {line} has no single id")
    return values[0]


def _resolve(part_id, raw, seen):
    if part_id in seen:
        raise ConfError(f"part {part_id}: parent cycle")
    seen.add(part_id)
    parent, attributes, memories, deleted = raw[part_id]
    if parent is None:
        merged_attributes, merged_memories = {}, {}
    else:
        if parent not in raw:
            raise ConfError(f"part {part_id}: unknown parent {parent}")
        base = _resolve(parent, raw, seen)
        merged_attributes = dict(base["attributes"])
        merged_memories = {name: dict(memory) for name, memory in base["memories"].items()}
    merged_attributes.update(attributes)
    for name in deleted:
        merged_memories.pop(name, None)
    for name, memory in memories.items():
        merged_memories.setdefault(name, {}).update(memory)
    return {
        "id": part_id,
        "desc": merged_attributes.get("desc", [""])[0],
        "attributes": merged_attributes,
        "memories": merged_memories,
    }


def find_part_by_desc(parts, name):
    """The part whose description equals `name` without regard to ASCII case."""
    wanted = name.lower()
    matches = [part for part in parts.values() if part["desc"].lower() == wanted]
    if len(matches) != 1:
        raise ConfError(f"avrdude.conf has {len(matches)} parts named {name}")
    return matches[0]


def integer(values):
    """One integer attribute value (decimal or 0x-prefixed)."""
    if not values or len(values) != 1:
        raise ConfError(f"expected one number, found {values!r}")
    return int(values[0], 0)
