#!/bin/sh
# python-can's socketcan interface over the kernel driver (kernel_python.py),
# can0 and can1 up at 1 Mbit/s. Prints "KERNEL-PYTHON: PASS|FAIL" last.
ip() { /usr/bin/ip "$@"; }
if ! [ -x /usr/bin/python3 ]; then
  echo "FAIL: no python3 with python-can in the guest (apt-get install python3-can)"
  echo "KERNEL-PYTHON: FAIL"
  exit 1
fi
for d in can0 can1; do
  ip link set $d down
  ip link set $d type can bitrate 1000000 restart-ms 0
  ip link set $d up
done
python3 /usr/bin/kernel_python.py 2>&1 || true
