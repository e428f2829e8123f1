"""wrk, the HTTP load generator, as the bench runs it: POSTs of one body to /query over kept-alive
connections for a number of seconds, on loopback."""

import re
import subprocess


def post_script(path, body, content_type, headers=None):
    """A wrk script at PATH that POSTs BODY (bytes) with CONTENT_TYPE and HEADERS (a dict); its path."""
    lines = ['wrk.method = "POST"', f'wrk.headers["Content-Type"] = "{content_type}"']
    lines += [f'wrk.headers["{name}"] = "{value}"' for name, value in (headers or {}).items()]
    path.write_text("\n".join(lines) + '\nwrk.body = "' + "".join(f"\\{byte}" for byte in body) + '"\n')
    return path


def run(address, script, connections, seconds, scheme="http"):
    """Requests per second, the requests answered and the latencies (p50, p90, p99 in ms) of one run
    (scheme http or https); a refused or failed request is an error."""
    done = subprocess.run(["wrk", "-t4", f"-c{connections}", f"-d{seconds}s", "--latency", "-s", str(script),
                           f"{scheme}://{address}/query"], capture_output=True, text=True, check=True)
    if "Non-2xx" in done.stdout or "Socket errors" in done.stdout:
        raise RuntimeError("wrk saw refused or failed requests:\n" + done.stdout)
    figure = {"requests_per_second": float(re.search(r"Requests/sec:\s+([\d.]+)", done.stdout).group(1)),
              "requests": int(re.search(r"(\d+) requests in", done.stdout).group(1))}
    for percent in ("50", "90", "99"):
        value, unit = re.search(rf"^\s+{percent}%\s+([\d.]+)(us|ms|s)$", done.stdout, re.M).groups()
        figure[f"p{percent}_ms"] = float(value) * {"us": 0.001, "ms": 1, "s": 1000}[unit]
    return figure
