#!/bin/sh
# Demo installer: records where it ran, so a person (or a test) can see it.
echo "installed in $(pwd)" > install-marker.txt
echo "Brambleton demo package installed in $(pwd)"
