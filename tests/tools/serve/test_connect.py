"""The tool's own commands with --connect against dualcan serve."""
import re
import time


def test_dump_send_gen_replay_and_load_through_the_server(serve, tool, tmp_path):
    server = serve()
    at = f"127.0.0.1:{server.port}"
    dump = tool.start("dump", "--connect", at, "-L", "-n", "26", "can1")
    server.wait_log("opened can1")
    # send: every frame form the protocol has; the server's can0 puts them on the bus.
    tool("send", "--connect", at, "can0", "123#11", "12345678#AABB", "007#", "7FF#0102030405060708")
    tool("gen", "--connect", at, "can0", "-g", "1", "-n", "20", "-I", "300", "-L", "2", "-D", "i")
    log = tmp_path / "in.log"
    log.write_text("(1.000000) can0 456#01\n(1.010000) can0 1ABCDEF0#0203\n")
    tool("replay", "--connect", at, "-I", str(log))
    out, err = dump.communicate(timeout=30)
    assert dump.returncode == 0, err
    frames = [line.split()[2] for line in out.splitlines()]
    assert frames[:4] == ["123#11", "12345678#AABB", "007#", "7FF#0102030405060708"]
    assert [f.split("#")[0] for f in frames[4:24]] == ["300"] * 20
    assert frames[24:] == ["456#01", "1ABCDEF0#0203"]
    # The stamps are the server's: in order and close to this machine's clock.
    stamps = [float(line.split()[0].strip("()")) for line in out.splitlines()]
    assert stamps == sorted(stamps) and abs(stamps[-1] - time.time()) < 30
    # load through the server's controlmode status.
    loader = tool.start("load", "--connect", at, "can0")
    time.sleep(2.5)
    loader.terminate()
    out, _ = loader.communicate(timeout=10)
    assert re.search(r"can0 +\[[#.]+\] +\d+% +ok +no errors +tx 0 rx 0", out)


def test_connect_says_why_it_cannot_reach_a_server(tool, serve):
    p = tool("dump", "--connect", "127.0.0.1:1", "can0", check=False)
    assert p.returncode == 1 and "cannot connect to 127.0.0.1:1" in p.stderr
    server = serve(channels=("can0",))
    p = tool("send", "--connect", f"127.0.0.1:{server.port}", "can1", "123#", check=False)
    assert p.returncode == 1 and "the server said: could not open bus" in p.stderr
    for bad in ("127.0.0.1:99999", ":29536", "host:"):
        p = tool("send", "--connect", bad, "can0", "123#", check=False)
        assert p.returncode == 2 and f"bad --connect '{bad}'" in p.stderr
