#!/usr/bin/python3
"""Reads YAML files with PyYAML (a second reader beside libfyaml) and prints,
as one JSON array, what it made of each: every value with its type, mappings
as lists of [key, value] so that their order shows.

    yaml_typed.py FILE...
"""

import json
import sys

import yaml


def typed(value):
    if isinstance(value, dict):
        return {"map": [[typed(k), typed(v)] for k, v in value.items()]}
    if isinstance(value, (list, tuple)):
        return {"seq": [typed(v) for v in value]}
    if isinstance(value, (set, frozenset)):
        return {"set": sorted(json.dumps(typed(v), sort_keys=True) for v in value)}
    if value is None:
        return {"null": None}
    if isinstance(value, bool):
        return {"bool": value}
    if isinstance(value, int):
        return {"int": str(value)}
    if isinstance(value, float):
        return {"float": repr(value)}
    if isinstance(value, str):
        return {"str": value}
    return {type(value).__name__: str(value)}


def main():
    out = []
    for path in sys.argv[1:]:
        with open(path, encoding="utf-8") as f:
            out.append(typed(yaml.safe_load(f)))
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
