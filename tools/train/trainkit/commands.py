"""Command templates for the external programs the pipeline drives."""

import shlex


def fill(template, **values):
    """Argument list of a template such as "tool --x {audio} {out}".

    Each {name} takes its value, quoted; a template without any placeholder
    gets the values of audio and out appended as two arguments.
    """
    if not any("{%s}" % k in template for k in values):
        return shlex.split(template) + [values["audio"], values["out"]]
    for k, v in values.items():
        template = template.replace("{%s}" % k, shlex.quote(v))
    return shlex.split(template)
