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

_quillmesh()
{
    local cur prev words cword split
    _init_completion -s || return

    # A long option that takes a value is offered with its "=", and the
    # cursor then stays at the value. Values other than an interface (a
    # number, an id, a title, a UDN) have nothing to offer.
    local options valued takes_files=false
    case ${1##*/} in
        upnp-upload)
            options="-t --search-timeout= --stall-timeout= -c --container-id= -i --title=
                -e --interface= -4 --ipv4 -6 --ipv6 -u --udn= -l --list -r --recursive --skip-existing --version -h --help"
            valued="-t --search-timeout --stall-timeout -c --container-id -i --title -u --udn"
            takes_files=true
            ;;
        upnp-event-monitor)
            options="-j --json -u --udn= -s --service= --embedded -x --expand -e --interface=
                -4 --ipv4 -6 --ipv6 -v --verbose --mqtt= --mqtt-ca-file= --mqtt-password-file= -q --quiet
                --version -h --help"
            valued="-u --udn -s --service --mqtt"
            ;;
    esac

    case $prev in
        -e | --interface)
            _quillmesh_interfaces "$cur"
            return
            ;;
        --mqtt-ca-file | --mqtt-password-file)
            _filedir
            return
            ;;
    esac
    [[ -n $prev && " $valued " == *" $prev "* ]] && return
    $split && return

    if [[ $cur == -* ]] || ! $takes_files; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    # Files to upload; directories are offered too, to walk into.
    _filedir
}

complete -F _quillmesh upnp-upload upnp-event-monitor
