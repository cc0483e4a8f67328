#!/usr/bin/env python3
"""The README's Node-RED flow, with only its broker moved: readme-flow.py README HOST PORT.
Prints the flow as JSON; the README stays the one source of the flow."""
import json
import re
import sys

readme, host, port = sys.argv[1], sys.argv[2], sys.argv[3]
text = open(readme, encoding="utf-8").read()
section = re.search(r"^### Node-RED\n(.*?)(?=^#{1,3} )", text, re.S | re.M)
if not section:
    sys.exit("README: no \"### Node-RED\" section")
block = re.search(r"```json\n(.*?)```", section.group(1), re.S)
if not block:
    sys.exit("README: no json block in the Node-RED section")
flow = json.loads(block.group(1))
brokers = [node for node in flow if node.get("type") == "mqtt-broker"]
if len(brokers) != 1:
    sys.exit("README: the flow should have one broker node, it has %d" % len(brokers))
brokers[0].update({"broker": host, "port": port, "usetls": False})
json.dump(flow, sys.stdout, indent=1)
