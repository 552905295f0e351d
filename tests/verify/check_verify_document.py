"""Checks one `vexl-library verify -json` document: it validates against the
schema, names the file as given, and lists exactly the problems of the
plain output of the same file, in the same order.

check_verify_document.py SCHEMA FILE JSON_OUTPUT PLAIN_OUTPUT
Exits 0 when all holds; otherwise prints each difference and exits 1."""

import json
import sys

import jsonschema


def differences(schema, file_name, text, plain):
    found = [] if text.endswith("}\n") else ["the document does not end with a newline"]
    document = json.loads(text)
    try:
        jsonschema.validate(document, schema, cls=jsonschema.Draft202012Validator)
    except jsonschema.ValidationError as error:
        found.append("schema: %s" % error.message)
        return found
    if document["file"] != file_name:
        found.append("file: %r, given %r" % (document["file"], file_name))
    lines = ["%s: %s: %s\n" % (file_name, problem["where"], problem["problem"]) for problem in document["problems"]]
    expected = "".join(lines) if lines else "OK\n"
    if expected != plain:
        found.append("problems: %r in the document, %r in the plain output" % (expected, plain))
    return found


def main(schema_path, file_name, json_path, plain_path):
    with open(schema_path, encoding="utf-8") as schema, open(json_path, encoding="utf-8") as document, \
            open(plain_path, encoding="utf-8", errors="replace") as plain:
        found = differences(json.load(schema), file_name, document.read(), plain.read())
    for difference in found:
        print(difference)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
