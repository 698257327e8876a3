"""Trial campaigns: many controllers over many worlds and start poses, each
trial isolated and limited, its record and snapshot kept, the results in one
folder; on this machine or on a Dask cluster. Run with
`pranvik-campaign CAMPAIGN.toml` where the package is installed, or
`python -m pranvik.campaign CAMPAIGN.toml` (./pranvik campaign from the
source folder)."""


def main(argv: list[str] | None = None) -> int:
    """The pranvik-campaign command with the arguments argv (the command
    line's by default); its exit status."""
    from .cli import main as run_command
    return run_command(argv)
