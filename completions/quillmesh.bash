# SPDX-License-Identifier: GPL-2.0-or-later
# bash completion for upnp-upload and upnp-event-monitor. Installed under both
# names, so that bash-completion loads it for whichever is typed first.

# The machine's network interfaces, for -e/--interface.
_quillmesh_interfaces()
{
    local cur=$1 names=(/sys/class/net/*)
    [[ -e ${names[0]} ]] || return
    COMPREPLY=($(compgen -W "${names[*]##*/}" -- "$cur"))
}

# Options: a long option that takes a value is offered with its "=", and
# then the cursor stays at the value.
_quillmesh_options()
{
    local cur=$1
    shift
    COMPREPLY=($(compgen -W "$*" -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
}

_quillmesh_upnp_upload()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -e | --interface)
            _quillmesh_interfaces "$cur"
            return
            ;;
        -t | --search-timeout | --stall-timeout | -c | --container-id | -i | --title | -u | --udn)
            # A number, an id, a title or a UDN: nothing to offer.
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        _quillmesh_options "$cur" -t --search-timeout= --stall-timeout= \
            -c --container-id= -i --title= -e --interface= -u --udn= \
            -l --list -r --recursive --version -h --help
        return
    fi
    # Files to upload; directories are offered too, to walk into or, with
    # -r, to upload whole.
    _filedir
}

_quillmesh_upnp_event_monitor()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -e | --interface)
            _quillmesh_interfaces "$cur"
            return
            ;;
        -u | --udn | -s | --service)
            return
            ;;
    esac
    $split && return

    # The monitor takes no other arguments: every word is an option.
    _quillmesh_options "$cur" -j --json -u --udn= -s --service= --embedded \
        -x --expand -e --interface= --version -h --help
}

complete -F _quillmesh_upnp_upload upnp-upload
complete -F _quillmesh_upnp_event_monitor upnp-event-monitor
