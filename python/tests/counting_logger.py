"""python-can's logger program, run as `python counting_logger.py ARGS` in
place of `python -m can.logger ARGS`, that also prints "logged N" on stdout
once it handed its N-th message to the file's writer: a test stops it when
the frames it waits for are in, not after a guess at how long that takes."""

import can.logger

_make_writer = can.logger.Logger


def _counting_writer(*args, **kwargs):
    writer = _make_writer(*args, **kwargs)
    write = writer.on_message_received
    count = 0

    def on_message_received(msg):
        nonlocal count
        write(msg)
        count += 1
        print(f"logged {count}", flush=True)

    writer.on_message_received = on_message_received
    return writer


can.logger.Logger = _counting_writer

if __name__ == "__main__":
    can.logger.main()
