#!/usr/bin/python3
"""Reads YAML files with PyYAML (a second reader beside libfyaml) and prints,
as one JSON array, what it made of each: every value with its type, mappings
as lists of [key, value] so that their order shows.

    yaml_typed.py FILE...
"""

import json
import sys

import yaml


class Tagged:
    """A value under a tag PyYAML has no constructor for."""

    def __init__(self, tag, value):
        self.tag = tag
        self.value = value


class TypedLoader(yaml.SafeLoader):
    """The safe loader, with every unknown tag kept beside its value."""


def construct_tagged(loader, tag, node):
    if isinstance(node, yaml.ScalarNode):
        value = loader.construct_scalar(node)
    elif isinstance(node, yaml.SequenceNode):
        value = loader.construct_sequence(node, deep=True)
    else:
        value = loader.construct_mapping(node, deep=True)
    return Tagged(tag, value)


TypedLoader.add_multi_constructor("", construct_tagged)


def typed(value):
    if isinstance(value, Tagged):
        return {"tagged": [value.tag, typed(value.value)]}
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
            out.append(typed(yaml.load(f, Loader=TypedLoader)))
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
