"""Trial campaigns: many controllers over many worlds and start poses, each
trial isolated and limited, its record and snapshot kept, the results in one
folder; on this machine or on a Dask cluster. Run with
`python -m pranvik.campaign CAMPAIGN.toml` (./pranvik campaign from the
source folder)."""
