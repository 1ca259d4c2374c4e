#!/bin/sh
# Runs a test program on its own virtual X server, with 24-bit colour and room for any editor
# (xvfb-run's default screen is 640 x 480 x 8).
exec xvfb-run -a -s "-screen 0 2560x1600x24 -nolisten tcp" "$@"
