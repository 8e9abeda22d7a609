"""resolve= and my_ip= against tarnwick-batch's -resolve and -myIp: the same
values refused in the same words, the same forms kept of those accepted."""
import json
import os
import subprocess

import pytest

import brisling

BATCH = os.environ.get("TARNWICK_BATCH_BINARY")
ADDRESSES = os.path.join(os.path.dirname(__file__), "data", "world", "addresses.pac")
URL = "http://x.example/"


def batch(*options):
    """tarnwick-batch's run on ADDRESSES, as Chromium, asked URL."""
    if BATCH is None:
        pytest.skip("TARNWICK_BATCH_BINARY names no tarnwick-batch")
    return subprocess.run([BATCH, "-pacFile", ADDRESSES, "-profile", "chromium", "-resolveOnly",
                           "-trace", *options],
                          input=URL + "\n", capture_output=True, text=True, timeout=60)


def batch_refusal(option, value):
    """What tarnwick-batch says after "for flag -<option>: " for `value`."""
    run = batch(f"-{option}={value}")
    assert run.returncode == 2, run.stdout
    line = run.stderr.splitlines()[0]
    prefix = "invalid value " + json.dumps(value, ensure_ascii=False) + f" for flag -{option}: "
    assert line.startswith(prefix), line
    return line[len(prefix):]


def load(**options):
    return brisling.Script.load(ADDRESSES, profile="chromium", resolve_only=True, trace=True, **options)


# -resolve's value, and a dict of resolve= that says the same, with where in
# it the refused value is.
@pytest.mark.parametrize("flag, resolve, where, value", [
    ("a.example=1.2.3", {"a.example": "1.2.3"}, "resolve['a.example']", "1.2.3"),
    ("a.example=1.2.3.256", {"a.example": ["1.2.3.256"]}, "resolve['a.example'][0]", "1.2.3.256"),
    ("a.example=1.2.3.4+::g", {"a.example": "1.2.3.4+::g"}, "resolve['a.example']", "1.2.3.4+::g"),
    ("a.example=1.2.3.4+::g", {"a.example": ["1.2.3.4", "::g"]}, "resolve['a.example'][1]", "::g"),
    ("a.example=1.2.3.4+", {"a.example": "1.2.3.4+"}, "resolve['a.example']", "1.2.3.4+"),
    ("a.example=+1.2.3.4", {"a.example": "+1.2.3.4"}, "resolve['a.example']", "+1.2.3.4"),
    ("a.example=1.2.3.4++5.6.7.8", {"a.example": ["1.2.3.4", "", "5.6.7.8"]},
     "resolve['a.example'][1]", ""),
    ("a.example=[2001:db8::1]", {"a.example": "[2001:db8::1]"}, "resolve['a.example']", "[2001:db8::1]"),
    ("a.example=fe80::1%eth0", {"a.example": ["fe80::1%eth0"]}, "resolve['a.example'][0]", "fe80::1%eth0"),
    ("a.example=2001:db8::1::2", {"a.example": "2001:db8::1::2"}, "resolve['a.example']", "2001:db8::1::2"),
    ("a.example=1.2.3.4 ", {"a.example": "1.2.3.4 "}, "resolve['a.example']", "1.2.3.4 "),
    ("a.example=0x7f.0.0.1", {"a.example": "0x7f.0.0.1"}, "resolve['a.example']", "0x7f.0.0.1"),
    ("a.example=h\u00f6st\t", {"a.example": "h\u00f6st\t"}, "resolve['a.example']", "h\u00f6st\t"),
    # The first refused in the order written, in the dict's order too.
    ("b.example=::1,a.example=x", {"b.example": "::1", "a.example": "x"}, "resolve['a.example']", "x"),
    # A name missing: the pair the dict's entry would be.
    ("=1.2.3.4+::1", {"": ["1.2.3.4", "::1"]}, "a name in resolve", ""),
    ("=", {"": None}, "a name in resolve", ""),
])
def test_resolve_refuses_what_resolve_refuses_in_its_words(flag, resolve, where, value):
    reason = batch_refusal("resolve", flag)
    with pytest.raises(ValueError) as raised:
        load(resolve=resolve)
    assert str(raised.value) == f"invalid value {value!r} for {where}: {reason}"


@pytest.mark.parametrize("value", [
    "banana", "10.0.0.256", "10.0.0", "10.0.0.5.6", "::1", "::ffff:10.0.0.5", " 10.0.0.5",
    "10.0.0.5 ", "0x0a.0.0.5", "10.0.0.-5", "10.0.0.0005", "\u0661.0.0.5",
])
def test_my_ip_refuses_what_my_ip_refuses_in_its_words(value):
    reason = batch_refusal("myIp", value)
    with pytest.raises(ValueError) as raised:
        load(my_ip=value)
    assert str(raised.value) == f"invalid value {value!r} for my_ip: {reason}"


# Accepted values, each as -resolve, -myIp and as resolve=, my_ip=, and the
# answer both give: IPv4 as written, IPv6 in its one canonical form.
@pytest.mark.parametrize("flag, resolve, my_ip, answer", [
    ("a.example=10.1.2.3", {"a.example": "10.1.2.3"}, "10.0.0.5",
     "10.1.2.3  10.1.2.3 10.0.0.5"),
    ("a.example=010.001.002.003", {"a.example": ["010.001.002.003"]}, "010.000.000.005",
     "010.001.002.003  010.001.002.003 010.000.000.005"),
    ("a.example=2001:DB8:0:0:0:0:0:1+10.1.2.3,b.example=::FFFF:10.0.0.1",
     {"a.example": ["2001:DB8:0:0:0:0:0:1", "10.1.2.3"], "b.example": "::FFFF:10.0.0.1"}, "10.0.0.5",
     "2001:db8::1;10.1.2.3 ::ffff:10.0.0.1 10.1.2.3 10.0.0.5"),
    ("a.example=2001:db8:0:0:1:0:0:1+0:0:0:0:0:0:0:0,b.example=1:0:0:2:0:0:0:3",
     {"a.example": "2001:db8:0:0:1:0:0:1+0:0:0:0:0:0:0:0", "b.example": ["1:0:0:2:0:0:0:3"]}, "10.0.0.5",
     "2001:db8::1:0:0:1;:: 1:0:0:2::3  10.0.0.5"),
    ("a.example=::ffff:0a01:0203+fe80:0:0:0:0:0:0:AB", {"a.example": "::ffff:0a01:0203+fe80:0:0:0:0:0:0:AB"},
     "10.0.0.5", "::ffff:10.1.2.3;fe80::ab   10.0.0.5"),
    # No address: the name does not resolve (null, which join() writes as "").
    ("a.example=,b.example=", {"a.example": None, "b.example": ""}, "10.0.0.5", "   10.0.0.5"),
])
def test_accepted_addresses_keep_the_same_form_in_both(flag, resolve, my_ip, answer):
    run = batch("-resolve=" + flag, "-myIp=" + my_ip)
    assert run.returncode == 0, run.stderr
    expected = json.loads(run.stdout)
    with load(resolve=resolve, my_ip=my_ip) as script:
        got = script.ask(URL)
    assert expected["Answer"] == answer
    assert got.answer == answer
    assert got.line == run.stdout.rstrip("\n")
    assert got.trace == expected["Trace"]


def test_an_address_of_a_list_is_one_address():
    # The dict's list holds addresses, not lists of them: "+" is no separator
    # there, and the text is refused as any address that is none.
    with pytest.raises(ValueError) as raised:
        load(resolve={"a.example": ["1.2.3.4+5.6.7.8"]})
    assert str(raised.value) == ("invalid value '1.2.3.4+5.6.7.8' for resolve['a.example'][0]: "
                                 '"1.2.3.4+5.6.7.8" is not an IPv4 or IPv6 address')


def test_an_empty_my_ip_stands_for_none_in_both():
    # Found from the host as without it, on one machine alike.
    run = batch("-myIp=")
    assert run.returncode == 0, run.stderr
    with load(my_ip="") as script, load() as without:
        assert script.ask(URL).line == without.ask(URL).line == run.stdout.rstrip("\n")
